"""Index arrays on a cdfread Variable, read as a few hyperslabs.

A key with integer arrays or boolean masks (numpy's advanced indexing) is
split per axis: each index array becomes the runs of the indices it names,
close indices merged into one run so that few reads are made; slices and
integers stay as they are. The hyperslab of each combination of runs is read
through the Variable's own (basic) indexing into one block, and numpy then
applies the key, shifted to the block, to it: the result is numpy's, and
only the runs are read, never the whole variable for a few values.
"""

import itertools
import operator

import numpy as np

# At most this many reads for one key: the runs of each array axis are
# merged across their smallest gaps until their product fits.
_MAX_READS = 64


def _runs(indices, limit):
    """Sorted unique indices as at most `limit` (start, stop) runs, split at
    the largest gaps."""
    if indices.size == 0:
        return []
    gaps = np.diff(indices)
    breaks = np.flatnonzero(gaps > 1)
    if breaks.size >= limit:
        # Keep the limit - 1 largest gaps as breaks.
        breaks = np.sort(breaks[np.argsort(gaps[breaks], kind="stable")[breaks.size - limit + 1:]])
    starts = np.concatenate(([0], breaks + 1))
    stops = np.concatenate((breaks + 1, [indices.size]))
    return [(int(indices[a]), int(indices[b - 1]) + 1) for a, b in zip(starts, stops)]


def _expand(shape, key):
    """The key as one item per axis: Ellipsis expanded, boolean masks turned
    into integer arrays, sequences into arrays, missing axes as slices."""
    key = key if isinstance(key, tuple) else (key,)
    if sum(k is Ellipsis for k in key) > 1:
        raise IndexError("an index can only have a single ellipsis ('...')")
    parts = []
    masks = []  # (index in parts, shape of the mask)
    for k in key:
        if isinstance(k, (list, np.ndarray)):
            a = np.asarray(k)
            if a.dtype == bool:
                masks.append((len(parts), a.shape))
                parts.append(np.nonzero(a))  # one array per axis the mask covers
                continue
            if a.size and a.dtype.kind not in "iu":
                raise IndexError("arrays used as indices must be of integer or boolean type")
            parts.append((a.astype(np.intp),))
        else:
            parts.append((k,))
    ellipsis = [len(p) == 1 and p[0] is Ellipsis for p in parts]
    used = sum(len(p) for p, e in zip(parts, ellipsis) if not e)
    if used > len(shape):
        raise IndexError(f"too many indices for a variable of {len(shape)} dimensions")
    # Each mask must have the shape of the axes it covers.
    starts, at = [], 0
    for p, e in zip(parts, ellipsis):
        starts.append(at)
        at += len(shape) - used if e else len(p)
    for i, mask_shape in masks:
        covered = tuple(shape[starts[i]:starts[i] + len(mask_shape)])
        if covered != mask_shape:
            raise IndexError(f"boolean index of shape {mask_shape} does not match the "
                             f"indexed axes of size {covered}")
    items = []
    for p, e in zip(parts, ellipsis):
        if e:
            items.extend([slice(None)] * (len(shape) - used))
            continue
        items.extend(p)
    items.extend([slice(None)] * (len(shape) - len(items)))
    return items


def getitem(var, key, outer=False):
    """var[key] with numpy's meaning of index arrays, or with `outer` each
    array indexing its own axis (xarray's outer indexing)."""
    parts = key if isinstance(key, tuple) else (key,)
    if not any(isinstance(k, (list, np.ndarray)) for k in parts):
        return var[key]  # basic indexing: one hyperslab
    shape = var.shape
    items = _expand(shape, key)
    arrays = sum(isinstance(k, np.ndarray) for k in items)
    if not outer:
        try:
            np.broadcast_shapes(*(k.shape for k in items if isinstance(k, np.ndarray)))
        except ValueError as e:
            raise IndexError(f"index arrays could not be broadcast together: {e}") from None
    limit = max(1, int(_MAX_READS ** (1 / max(arrays, 1))))
    reads, local = [], []
    for axis, (k, size) in enumerate(zip(items, shape)):
        if isinstance(k, np.ndarray):
            idx = np.where(k < 0, k + size, k)
            if idx.size and (idx.min() < 0 or idx.max() >= size):
                bad = k[(idx < 0) | (idx >= size)].flat[0]
                raise IndexError(f"index {bad} is out of bounds for axis {axis} with size {size}")
            runs = _runs(np.unique(idx), limit)
            held = np.concatenate([np.arange(a, b) for a, b in runs]) if runs else idx[:0]
            reads.append([slice(a, b) for a, b in runs])
            local.append(np.searchsorted(held, idx))
        elif isinstance(k, slice):
            reads.append([k])
            local.append(slice(None))
        else:
            i = operator.index(k)  # an integer: kept as an axis of 1 in the block
            j = i + size if i < 0 else i
            if not 0 <= j < size:
                raise IndexError(f"index {i} is out of bounds for axis {axis} with size {size}")
            reads.append([slice(j, j + 1)])
            local.append(0)
    lengths = [sum(len(range(*s.indices(n))) for s in r) for r, n in zip(reads, shape)]
    block = np.empty(lengths, dtype=var.dtype)
    for combo in itertools.product(*(list(enumerate(r)) for r in reads)):
        where = []
        for axis, (at, s) in enumerate(combo):
            before = sum(len(range(*x.indices(shape[axis]))) for x in reads[axis][:at])
            where.append(slice(before, before + len(range(*s.indices(shape[axis])))))
        block[tuple(where)] = var[tuple(s for _, s in combo)]
    if not outer:
        return block[tuple(local)]
    # Outer: each array takes along its own axis; integers then drop theirs.
    for axis, k in enumerate(local):
        if isinstance(k, np.ndarray):
            block = np.take(block, k, axis=axis)
    return block[tuple(0 if isinstance(k, int) else slice(None) for k in local)]
