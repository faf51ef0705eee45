#!/usr/bin/env python3
"""The two nodes as a ROS user meets them: started with roslaunch and its arguments, with their
output going to a pipe rather than a terminal, and used through rosservice, rostopic and rossrv
as typed in a shell.

The test starts a master of its own on a free port and runs every tool as a separate process
against it. Log lines are read from roslaunch's output while the nodes run, so a line that stays
in a node's output buffer counts as missing. Waits have a generous deadline that matters only when
the awaited line never comes.
"""

import os
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

import rosgraph
import rosservice
import rosunit
import yaml

PKG = 'kelbrin_ros_industrial_adapter'
CONTROL_ON_STARTUP = '/robot_description_manipulators/manipulator/control_on_startup'
DEADLINE = 30.0

ADAPTER = '[IO Kelbrin adapter]: '
PROGRAM = '[IO Kelbrin adapter::runProgram] '

# A robot in remote mode, not e-stopped, not in error, that cannot move: the adapter enables it.
READY_STATUS = '{mode: {val: 2}, e_stopped: {val: 0}, in_error: {val: 0}, motion_possible: {val: 0}}'


def free_port():
    with socket.socket() as s:
        s.bind(('localhost', 0))
        return s.getsockname()[1]


class Output(object):
    """The lines of a process's standard output and error, read while it runs."""

    def __init__(self, process):
        self._lines = []
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(process.stdout,))
        self._thread.daemon = True
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b''):
            with self._changed:
                self._lines.append(raw.decode('utf-8', 'replace').rstrip('\n'))
                self._changed.notify_all()

    def text(self):
        with self._changed:
            return '\n'.join(self._lines)

    def wait_for(self, text):
        """The index of the first line that contains `text`; None when none came in time."""
        deadline = time.monotonic() + DEADLINE
        with self._changed:
            while True:
                for i, line in enumerate(self._lines):
                    if text in line:
                        return i
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._changed.wait(remaining)


class Process(object):
    """A ROS tool started in the background; stopped with SIGINT as Ctrl-C stops it."""

    def __init__(self, env, *args):
        self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.output = Output(self.process)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class RosUser(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        port = free_port()
        # For the tools started here and for the rosservice calls made in this process.
        os.environ['ROS_MASTER_URI'] = 'http://localhost:%d/' % port
        os.environ['ROS_HOSTNAME'] = 'localhost'
        for name in ('ROS_IP', 'ROS_NAMESPACE', 'ROSCONSOLE_STDOUT_LINE_BUFFERED', 'ROSCONSOLE_CONFIG_FILE'):
            os.environ.pop(name, None)
        cls.env = dict(os.environ)
        cls.master = Process(cls.env, 'rosmaster', '--core', '-p', str(port))
        cls.master_api = rosgraph.Master('/ros_user_test', master_uri=cls.env['ROS_MASTER_URI'])
        deadline = time.monotonic() + DEADLINE
        while not cls.master_api.is_online():
            if time.monotonic() > deadline:
                cls.master.stop()
                raise RuntimeError('the master did not start:\n' + cls.master.output.text())
            time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        cls.master.stop()

    def setUp(self):
        if self.master_api.hasParam(CONTROL_ON_STARTUP):
            self.master_api.deleteParam(CONTROL_ON_STARTUP)

    def launch(self, *args):
        """roslaunch of the simulation launch file, its output going to a pipe."""
        return Process(self.env, 'roslaunch', PKG, 'industrial_io_kelbrin_adapter_simulation.launch', *args)

    def tool(self, *args):
        return subprocess.run(args, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=DEADLINE)

    def assertLine(self, process, text, what=''):
        index = process.output.wait_for(text)
        self.assertIsNotNone(index, '%s: no line "%s" in:\n%s' % (what, text, process.output.text()))
        return index

    def test_control_on_startup_from_the_launch_argument_or_the_robot_description(self):
        cases = [
            # (what, value in the robot description or None, launch arguments, lines the adapter prints)
            ('no parameter', None, [], [ADAPTER + 'calling robot_enable on startup: 1']),
            ('argument true over a description with false', False, ['control_on_startup:=true'],
             [ADAPTER + 'calling robot_enable on startup: 1']),
            ('argument false over a description with true', True, ['control_on_startup:=false'],
             [ADAPTER + 'calling robot_enable on startup: 0']),
            ('description with an int, argument left out', 0, [],
             [ADAPTER + CONTROL_ON_STARTUP + ' is not a bool: 0 (int); taken as false, the robot stays off',
              ADAPTER + 'calling robot_enable on startup: 0']),
        ]
        for what, value, args, lines in cases:
            self.setUp()
            if value is not None:
                self.master_api.setParam(CONTROL_ON_STARTUP, value)
            with self.launch(*args) as launch:
                previous = -1
                for line in lines:
                    index = self.assertLine(launch, line, what)
                    self.assertGreater(index, previous, what + ': lines out of order')
                    previous = index
                if lines[-1].endswith('1'):
                    # What the node acts on: a stream of ready status messages enables the robot
                    # through the simulation.
                    with Process(self.env, 'rostopic', 'pub', '-r', '10', '/robot_status',
                                 'industrial_msgs/RobotStatus', READY_STATUS):
                        self.assertLine(launch, ADAPTER + 'robot_enable was called, robot ready', what)

    def test_run_program_through_rosservice(self):
        with self.launch() as launch:
            self.assertLine(launch, ADAPTER + 'calling robot_enable on startup: 1')
            cases = [
                # (request as typed after "rosservice call /run_program", result, success)
                ("program_name: 'robot_disable'", 1, True),
                ("program_name: 'robot_enable'", 0, True),
                # Addresses the node refuses itself, before any call: the 16-bit value to write,
                # and -1 for the read.
                ("{program_name: 'write_mreg', int_params: [{value: 560}], float_params: [{value: 3.9}]}", 3, False),
                ("{program_name: 'read_mreg', int_params: [{value: 1000}]}", -1, False),
                ("program_name: 'start'", 0, False),
            ]
            for request, result, success in cases:
                called = self.tool('rosservice', 'call', '/run_program', request)
                self.assertEqual(0, called.returncode, request + ': ' + called.stderr)
                self.assertEqual({'result': result, 'success': success}, yaml.safe_load(called.stdout), request)
            self.assertLine(launch, PROGRAM + "unexpected program name 'start'")

            # The simulation has no M registers: the node fails the call and says why.
            called = self.tool('rosservice', 'call', '/run_program', "{program_name: 'read_mreg', int_params: [{value: 5}]}")
            self.assertNotEqual(0, called.returncode)
            self.assertIn('responded with an error', called.stderr)
            self.assertIn('ROS service is not available', called.stderr)

            # The md5 sum that the node serves is the one that rossrv reports for the type.
            uri = rosservice.get_service_uri('/run_program')
            header = rosservice.get_service_headers('/run_program', uri)
            self.assertEqual('extra_industrial_msgs/RunProgram', header['type'])
            md5 = self.tool('rossrv', 'md5', 'extra_industrial_msgs/RunProgram')
            self.assertEqual(header['md5sum'], md5.stdout.strip())

    def test_rossrv_knows_every_service_type(self):
        md5sums = {
            'extra_industrial_msgs/RunProgram': '96eb68cb6241c29c6a3ca9ea93eed300',
            'kelbrin_msgs/ReadSingleIO': '46cc8843a2b05da36149122d04a523ad',
            'kelbrin_msgs/WriteSingleIO': '615ffdbac96f4fdce6e76dce79d5f3b5',
            'kelbrin_msgs/ReadMRegister': 'a3d35ac86126c0934861b8c43f69c8b8',
            'kelbrin_msgs/WriteMRegister': '6b8bb3bb740ab645ad65c2abec91e614',
            'industrial_msgs/IORead': 'bd2367f09cac2793dc06527f7bb59c8b',
            'industrial_msgs/IOWrite': 'bd29f8232ebe2c1c87ae73b90d94cba0',
            'std_srvs/Trigger': '937c9679a518e3a18d831e57125ea522',
            'std_srvs/SetBool': '09fb03525b03e7ea1fd3992bafd87e16',
        }
        listed = self.tool('rossrv', 'list').stdout.split()
        for type_name, md5sum in md5sums.items():
            self.assertIn(type_name, listed)
            shown = self.tool('rossrv', 'show', type_name)
            self.assertEqual(0, shown.returncode, shown.stderr)
            self.assertIn('---', shown.stdout, type_name)
            self.assertEqual(md5sum, self.tool('rossrv', 'md5', type_name).stdout.strip(), type_name)

        # RunProgram is served from the messages RunProgramRequest and RunProgramResponse: what
        # rossrv shows must be their fields.
        request = self.tool('rosmsg', 'show', 'extra_industrial_msgs/RunProgramRequest').stdout
        response = self.tool('rosmsg', 'show', 'extra_industrial_msgs/RunProgramResponse').stdout
        shown = self.tool('rossrv', 'show', 'extra_industrial_msgs/RunProgram').stdout
        self.assertEqual(request.rstrip('\n') + '\n---\n' + response, shown)


if __name__ == '__main__':
    rosunit.unitrun(PKG, 'ros_user_test', RosUser, sysargs=sys.argv)
