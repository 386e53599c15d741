#!/usr/bin/env python3
"""Prints one table of the benchmark programs' JSON reports (arguments).

A figure named "<work>/<rows>/Kolvex" is paired with "<work>/<rows>/SQLite"
on one line with the ratio of their wall times, Kolvex / SQLite; any other
figure (Kolvex only) gets a line of its own without a ratio.
"""
import json
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds(entry):
    return entry["real_time"] * UNIT_SECONDS[entry["time_unit"]]


def shown(value):
    if isinstance(value, str):
        return value
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if value >= scale:
            return f"{value / scale:.3g} {unit}"
    return f"{value / 1e-9:.3g} ns"


def main(paths):
    lines = {}  # (work, rows) -> {"Kolvex": time or error, "SQLite": ...}
    for path in paths:
        with open(path, encoding="utf-8") as report:
            entries = json.load(report)["benchmarks"]
        for entry in entries:
            if entry.get("run_type", "iteration") != "iteration":
                continue
            # Google Benchmark appends the run's settings ("min_time:0.300",
            # "real_time") to the name.
            parts = [part for part in entry["name"].split("/")
                     if not part.startswith("min_time:") and part != "real_time"]
            if len(parts) >= 3 and parts[-1] in ("Kolvex", "SQLite"):
                key, engine = ("/".join(parts[:-2]), parts[-2]), parts[-1]
            else:
                key, engine = (entry["name"], "-"), "Kolvex"
            figure = "error: " + entry["error_message"] if entry.get(
                "error_occurred") else seconds(entry)
            lines.setdefault(key, {})[engine] = figure
    rows = [("work", "rows", "Kolvex", "SQLite", "ratio")]
    for (work, count), figures in lines.items():
        kolvex = figures.get("Kolvex", "-")
        sqlite = figures.get("SQLite", "-")
        ratio = (f"{kolvex / sqlite:.3g}"
                 if isinstance(kolvex, float) and isinstance(sqlite, float) else "-")
        rows.append((work, f"{int(count):,}" if count.isdigit() else count,
                     shown(kolvex), shown(sqlite), ratio))
    widths = [max(len(row[i]) for row in rows) for i in range(5)]
    for row in rows:
        print("  ".join(text.ljust(widths[i]) if i == 0 else text.rjust(widths[i])
                        for i, text in enumerate(row)).rstrip())


if __name__ == "__main__":
    main(sys.argv[1:])
