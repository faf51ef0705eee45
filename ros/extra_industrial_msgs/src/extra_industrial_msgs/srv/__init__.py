from ._RunProgram import *
