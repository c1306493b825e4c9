"""Per-pixel temporal noise of a recording, with numpy, shown with matplotlib.

    python3 noise.py RECORD [PICTURE]
"""
import sys

import matplotlib
matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt
import numpy as np

import rangeview

with rangeview.open(sys.argv[1]) as rec:
    if len(rec) < 2:                           # noise needs two frames
        sys.exit("noise.py: %s: %s" % (sys.argv[1], rec.fault[1] if rec.fault else "noise needs two frames"))
    raw = rec.read("raw").astype(float)        # (frames, 24, 320), as the sensor measured
raw[raw == 0] = np.nan                         # 0 is no measurement
noise = np.nanstd(raw, axis=0, ddof=1)         # each pixel's standard deviation over time
print("median noise %.3f over %d frames" % (np.nanmedian(noise), len(raw)))
plt.figure(figsize=(9.6, 1.9))
plt.imshow(noise, cmap="jet", aspect=3, interpolation="nearest")
plt.colorbar(label="noise (sensor unit)", fraction=0.05, pad=0.01)
plt.title("Temporal noise per pixel, %d frames" % len(raw))
plt.axis("off")
plt.savefig(sys.argv[2] if len(sys.argv) > 2 else "noise.png", dpi=100, bbox_inches="tight")
