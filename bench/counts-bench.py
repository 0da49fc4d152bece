"""numpy's counts of spikes per time bin, for bench/counts-bench.R.

Usage: python3 counts-bench.py SPIKES COUNTS DURATION BINWIDTH...

SPIKES holds the spike times (little-endian doubles), train after train; COUNTS the number
of spikes of each train (little-endian int32). For each bin width, prints the median time of
two ways to get the count matrix from them, and a checksum of the first train's counts.
"""
import sys
import timeit

import numpy as np

spikes = np.fromfile(sys.argv[1], dtype="<f8")
counts = np.fromfile(sys.argv[2], dtype="<i4")
duration = float(sys.argv[3])
widths = [float(w) for w in sys.argv[4:]]
starts = np.concatenate(([0], np.cumsum(counts)))


def by_histogram(nbins):
    """np.histogram of each train over the recording."""
    out = np.empty((len(counts), nbins))
    for k in range(len(counts)):
        out[k] = np.histogram(spikes[starts[k]:starts[k + 1]], bins=nbins,
                              range=(0.0, duration))[0]
    return out


def by_bincount(width, nbins):
    """One np.bincount of each spike's bin, offset by its train's first bin."""
    bins = (spikes / width).astype(np.int64)
    np.minimum(bins, nbins - 1, out=bins)
    bins += np.repeat(np.arange(len(counts), dtype=np.int64) * nbins, counts)
    return np.bincount(bins, minlength=nbins * len(counts)).reshape(len(counts), nbins)


print("binwidth histogram bincount checksum")
for width in widths:
    nbins = int(round(duration / width))
    h = np.median(timeit.repeat(lambda: by_histogram(nbins), number=1, repeat=15))
    b = np.median(timeit.repeat(lambda: by_bincount(width, nbins), number=1, repeat=15))
    first = by_bincount(width, nbins)[0]
    print(width, h, b, float(np.sum(first * np.arange(1, nbins + 1))))
