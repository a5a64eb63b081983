"""What the forest benchmarks share: one measurement per fresh interpreter, peak memory of
the fit alone, and the side-by-side table with ratios."""

import json
import subprocess
import sys
import time


def memory_status(field):
    """A field of /proc/self/status (VmRSS, VmHWM) in bytes."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(field)


def timed(call, *args):
    """(result, seconds, extra peak bytes) of call(*args): the resident set's high-water mark
    during the call, reset just before it, minus the resident set at its start."""
    with open("/proc/self/clear_refs", "w") as clear_refs:
        clear_refs.write("5")
    before = memory_status("VmRSS")
    start = time.perf_counter()
    result = call(*args)
    seconds = time.perf_counter() - start
    return result, seconds, memory_status("VmHWM") - before


def measure(script, *worker_args):
    """Runs `script --worker worker_args...` in a fresh interpreter; returns its JSON line."""
    output = subprocess.run([sys.executable, script, "--worker", *map(str, worker_args)],
                            check=True, capture_output=True, text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


def report(result):
    """Prints one worker's result as the JSON line `measure` reads."""
    print(json.dumps(result), flush=True)


def print_pair(label, ours, theirs, columns, quality):
    """Prints both rows of one comparison and the ratios. `columns` are (key, title, format)
    triples; `quality` is the key whose difference (ours minus theirs) is reported."""
    for result in (ours, theirs):
        cells = " ".join(f"{title}={format(result[key], fmt)}" for key, title, fmt in columns)
        print(f"{label:26} {result['library']:10} {cells}")
    ratios = [f"fit x{theirs['fit_s'] / ours['fit_s']:.1f}"]
    for key in ("predict_s", "proba_s"):
        if key in ours:
            ratios.append(f"{key[:-2]} x{theirs[key] / ours[key]:.1f}")
    ratios.append(f"peak memory x{theirs['peak_mb'] / max(ours['peak_mb'], 1):.1f}")
    ratios.append(f"model size x{theirs['model_mb'] / max(ours['model_mb'], 1e-6):.1f}")
    ratios.append(f"{quality} {ours[quality] - theirs[quality]:+.4f}")
    print(f"{'':26} {'ratio':10} " + ", ".join(ratios) + " (x > 1: velmoraine better)",
          flush=True)
