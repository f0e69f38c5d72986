#!/usr/bin/env python3
"""The least-squares lines the speed tests compare with, computed by numpy.polyfit.

usage: speed_reference.py
       prints slope and intercept of the jittered 20 m/s track and the slope of the late part
       of the track that slows from 20 to 10 m/s at 800 ms
"""
import numpy as np

JITTER = [0.03, -0.02, 0.05, -0.04, 0.01, 0.0, -0.03, 0.02, 0.04, -0.05, 0.02, -0.01]
x = [40.0 * i for i in range(12)]
y = [0.02 * t + 3.0 + j for t, j in zip(x, JITTER)]
slope, intercept = np.polyfit(x, y, 1)
print(repr(slope), repr(intercept))

t = [40.0 * i for i in range(40)]
late = [(s, 16 + 0.01 * (s - 800)) for s in t if s >= 800]
print(repr(np.polyfit([a for a, _ in late], [b for _, b in late], 1)[0]))
