#!/usr/bin/env python3
"""Draw the window's built-in skin, the look of file mode.

Writes, next to this script:
  background.png               the window (600 x 410)
  start.png, start_mo.png      the Start button, normal and hovered
  load_file.png,
  load_file_mo.png             the Load File button, normal and hovered
  exit.png, exit_mo.png        the close button, normal and hovered

The shapes, colours and file writer are the sample product's
(examples/make-sample-settings.py), so a tool without a product's skin looks
like one of the family. The layout differs where file mode shows more: a
box for the chip and file loaded between the device boxes and the log, and
a frame around the counters. Pure magenta (255, 0, 255) in the buttons is
transparent, as in a product's skin.

Standard library only; the output is byte-for-byte reproducible.
"""

import importlib.util
from pathlib import Path

HERE = Path(__file__).resolve().parent
SAMPLE_SCRIPT = HERE.parents[2] / "examples" / "make-sample-settings.py"


def load_sample():
    spec = importlib.util.spec_from_file_location("make_sample_settings", SAMPLE_SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


s = load_sample()

WIDTH, HEIGHT = 600, 410
TEAL = (38, 150, 150)

# Around the controls as the window places them in file mode
# (src/ui/main_window_controls.cpp, main_window_look.cpp): the device boxes'
# rows, the chip and file rows, the log list 6 pixels in, the counters.
DEVICE_BOX = (210, 62, 574, 142)
FIRMWARE_BOX = (210, 148, 574, 205)
LOG_BOX = (210, 213, 574, 384)
COUNTER_BOX = (18, 294, 172, 350)


def inset_box(cv, box, r):
    """A sunken box: dark face, darker rim, a faint highlight along the bottom."""
    shape = s.round_rect_sdf(*box, r)
    s.paint(cv, shape, (30, 35, 45))
    s.paint(cv, s.ring(shape, 1), (20, 24, 31))
    s.paint(cv, s.line_sdf(box[0] + r, box[3] - 0.5, box[2] - r, box[3] - 0.5, 1),
            (120, 136, 158), opacity=0.5)


def background():
    cv = s.Canvas(WIDTH, HEIGHT, (0, 0, 0))
    s.fill(cv, 0, 0, WIDTH, HEIGHT, s.vgradient((46, 54, 68), (22, 26, 34), 0, HEIGHT))
    # The title strip stands in for the caption the window does without.
    s.fill(cv, 0, 0, WIDTH, 30, s.vgradient((28, 33, 43), (18, 22, 29), 0, 30))
    s.fill(cv, 0, 30, WIDTH, 31, TEAL)
    s.fill(cv, 0, 31, WIDTH, 32, (10, 12, 16), opacity=0.6)
    s.paint(cv, s.round_rect_sdf(9, 8, 23, 22, 2.5), TEAL)
    s.paint(cv, s.round_rect_sdf(12, 11, 20, 19, 1.5), (24, 30, 38))
    for i in range(3):
        y = 11.5 + i * 3.5
        s.paint(cv, s.line_sdf(6, y, 9, y, 1.2), TEAL)
        s.paint(cv, s.line_sdf(23, y, 26, y, 1.2), TEAL)
    # The left column: buttons, the options of the file loaded, counters.
    s.paint(cv, s.round_rect_sdf(16, 52, 176, 396, 10), (255, 255, 255), opacity=0.035)
    inset_box(cv, COUNTER_BOX, 5)
    # The panel on the right: shadow, body, rim, and its boxes.
    panel = (196, 48, 588, 398)
    s.paint(cv, s.round_rect_sdf(panel[0] + 2, panel[1] + 3, panel[2] + 2, panel[3] + 3, 12),
            (0, 0, 0), opacity=0.35)
    body = s.round_rect_sdf(*panel, 12)
    s.paint(cv, body, s.vgradient((70, 82, 100), (54, 63, 78), panel[1], panel[3]))
    s.paint(cv, s.ring(body, 1), (104, 120, 142))
    for box in (DEVICE_BOX, FIRMWARE_BOX, LOG_BOX):
        inset_box(cv, box, 6)
    return cv


def main():
    teal = ((64, 196, 160), (24, 132, 112), (14, 86, 74))
    teal_mo = ((112, 226, 192), (50, 172, 146), (20, 110, 94))
    blue = ((86, 146, 222), (40, 92, 170), (22, 56, 112))
    blue_mo = ((130, 184, 245), (68, 126, 206), (30, 76, 142))
    pictures = {
        "background.png": background(),
        "start.png": s.pill_button(128, 35, *teal),
        "start_mo.png": s.pill_button(128, 35, *teal_mo),
        "load_file.png": s.pill_button(128, 35, *blue),
        "load_file_mo.png": s.pill_button(128, 35, *blue_mo),
        "exit.png": s.exit_button(False),
        "exit_mo.png": s.exit_button(True),
    }
    for name in sorted(pictures):
        data = s.png_bytes(pictures[name])
        (HERE / name).write_bytes(data)
        print(f"{len(data):8d}  {name}")


if __name__ == "__main__":
    main()
