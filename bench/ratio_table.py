#!/usr/bin/env python3
"""Prints one table of the benchmark reports given as arguments.

Columns: work, rows, cursor mode, Kolvex median (spread), SQLite median
(spread), the ratio Kolvex / SQLite of the medians, and the plan SQLite ran.

Two kinds of report:
- parts_vs_sqlite's (*.jsonl): one JSON object per line and figure, with
  the median, min and max of each engine's samples (seconds per step);
- Google Benchmark's JSON of the programs of Kolvex alone: each figure is
  its wall time per iteration; run with --benchmark_repetitions, the median
  of the repetitions and their min to max.
"""
import json
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def seconds(entry):
    return entry["real_time"] * UNIT_SECONDS[entry["time_unit"]]


def unit_of(value):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if value >= scale:
            return unit, scale
    return "ns", 1e-9


def shown(figure):
    """A figure: "median unit (min-max)", an error's text, or "-"."""
    if figure is None:
        return "-"
    if isinstance(figure, str):
        return figure
    unit, scale = unit_of(figure["median"])
    text = f"{figure['median'] / scale:.3g} {unit}"
    if figure["min"] != figure["max"]:
        text += f" ({figure['min'] / scale:.3g}-{figure['max'] / scale:.3g})"
    return text


def parts_lines(path):
    with open(path, encoding="utf-8") as report:
        for line in report:
            if line.strip():
                figure = json.loads(line)
                yield (figure["work"], f"{figure['rows']:,}", figure["mode"],
                       figure["kolvex"], figure["sqlite"], figure["plan"] or "-")


def google_benchmark_lines(path):
    with open(path, encoding="utf-8") as report:
        entries = json.load(report)["benchmarks"]
    runs = {}  # run name -> {"times": [...], "median": ..., "error": ...}
    for entry in entries:
        # Google Benchmark appends the run's settings ("min_time:0.300",
        # "real_time") to the name.
        name = "/".join(part for part in entry.get("run_name", entry["name"]).split("/")
                        if not part.startswith("min_time:") and part != "real_time")
        run = runs.setdefault(name, {"times": []})
        if entry.get("error_occurred"):
            run["error"] = "error: " + entry["error_message"]
        elif entry.get("run_type", "iteration") == "iteration":
            run["times"].append(seconds(entry))
        elif entry.get("aggregate_name") == "median":
            run["median"] = seconds(entry)
    for name, run in runs.items():
        figure = run.get("error")
        if figure is None and run["times"]:
            figure = {"median": run.get("median", run["times"][0]),
                      "min": min(run["times"]), "max": max(run["times"])}
        yield (name, "-", "-", figure, None, "-")


def ratio(kolvex, sqlite):
    if isinstance(kolvex, dict) and isinstance(sqlite, dict) and sqlite["median"] > 0:
        return f"{kolvex['median'] / sqlite['median']:.3g}"
    return "-"


def main(paths):
    rows = [("work", "rows", "cursor mode", "Kolvex median (min-max)",
             "SQLite median (min-max)", "ratio", "SQLite plan")]
    for path in paths:
        lines = parts_lines(path) if path.endswith(".jsonl") else google_benchmark_lines(path)
        for work, count, mode, kolvex, sqlite, plan in lines:
            rows.append((work, count, mode, shown(kolvex), shown(sqlite),
                         ratio(kolvex, sqlite), plan))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(text.ljust(widths[i]) if i in (0, 2, 6) else text.rjust(widths[i])
                        for i, text in enumerate(row)).rstrip())


if __name__ == "__main__":
    main(sys.argv[1:])
