# Python side of the package: the hand-declared RunProgram service module (src/), beside the
# message modules that the message generator writes. Used by catkin_python_setup(); not meant to
# be run by hand.
from setuptools import setup

from catkin_pkg.python_setup import generate_distutils_setup

setup(**generate_distutils_setup(
    packages=['extra_industrial_msgs', 'extra_industrial_msgs.srv'],
    package_dir={'': 'src'},
))
