"""The keyboard focus moved as a window manager would, for the window tests
and the window benchmark (neither has a window manager under Xvfb)."""

import ctypes

_x11 = ctypes.CDLL("libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XCreateSimpleWindow.restype = ctypes.c_ulong
_x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                     ctypes.c_ulong]
_x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

REVERT_TO_PARENT = 2
CURRENT_TIME = 0


class Focus:
    """Moves the keyboard focus as a window manager would on a click: to a
    program's window, or away from it to another program's window. The other
    window is the caller's own, 1 x 1 pixel off the screen, so it covers
    nothing. Focus given to the root window would not do: with the focus on
    the root, keys go to the window under the pointer, and the pointer rests
    on the program's window, which then rightly keeps the focus."""

    def __init__(self, display):
        self.dpy = _x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit("cannot open the display " + display)
        self.elsewhere = _x11.XCreateSimpleWindow(self.dpy, _x11.XDefaultRootWindow(self.dpy),
                                                  -10, -10, 1, 1, 0, 0, 0)
        # Only a mapped window can take the focus.
        _x11.XMapWindow(self.dpy, self.elsewhere)
        _x11.XSync(self.dpy, 0)

    def give(self, window):
        """Gives the focus to `window` (an id), or to the caller's own window for None."""
        target = int(window) if window else self.elsewhere
        _x11.XSetInputFocus(self.dpy, target, REVERT_TO_PARENT, CURRENT_TIME)
        _x11.XSync(self.dpy, 0)

    def close(self):
        _x11.XCloseDisplay(self.dpy)
