# Starts Debian's Orca with the null speech server in place of
# speech-dispatcher and a debug log written line by line (Orca buffers it,
# and a killed Orca would lose the end).
# usage: python3 run_orca.py LOG
import os
import runpy
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import null_speech  # noqa: E402

sys.modules["orca.speechdispatcherfactory"] = null_speech

from orca import debug  # noqa: E402

_println = debug.println


def _flushing_println(*args, **kwargs):
    _println(*args, **kwargs)
    if debug.debugFile:
        debug.debugFile.flush()


debug.println = _flushing_println
log = sys.argv[1]
# No braille display here: trying to reach one on every event slows Orca down.
sys.argv = ["orca", "--replace", "--disable", "braille", "--disable", "braille-monitor", "--debug-file", log]
runpy.run_path("/usr/bin/orca", run_name="__main__")
