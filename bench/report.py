#!/usr/bin/env python3
"""Turns the raw measurements of bench/run into a table, results.md,
results.json and startup.svg.

Per case it takes the median over all wall-time runs of all rounds (and keeps
each round's median so that drift shows), the median of the instruction
counts per launch, and the medians of the page faults and context switches
per launch. Overheads are taken over the direct start; the launcher's are
then compared with the null launcher's and with the batch-file shim's.
"""

import argparse
import json
import os
import re
import statistics
import sys
from datetime import datetime, timezone

CASES = ["direct", "null", "launcher", "interpreter", "shim"]
LABELS = {
    "direct": "child started directly",
    "null": "null launcher (the floor)",
    "launcher": "launcher.exe, direct record",
    "interpreter": "launcher.exe, interpreter record",
    "shim": "tool.cmd through cmd.exe",
}

# The targets the launcher is held to, all medians of the same run.
TARGET_INSTRUCTIONS_OVER_NULL = 1.02
TARGET_WALL_OVER_NULL = 1.05
TARGET_INSTRUCTIONS_OVER_SHIM = 0.2


def load_wall(raw):
    """Seconds per run, for each case, and each round's median."""
    times = {case: [] for case in CASES}
    rounds = {case: [] for case in CASES}
    directory = os.path.join(raw, "hyperfine")
    files = sorted(f for f in os.listdir(directory) if f.endswith(".json"))
    files.sort(key=lambda f: int(re.search(r"(\d+)", f).group(1)))
    for name in files:
        with open(os.path.join(directory, name)) as f:
            for result in json.load(f)["results"]:
                case = result["command"]
                times[case].extend(result["times"])
                rounds[case].append(statistics.median(result["times"]))
    return times, rounds


def read_callgrind_processes(run_directory):
    """The processes of one run: pid -> (parent pid, command, instructions)."""
    processes = {}
    for name in os.listdir(run_directory):
        if not name.startswith("callgrind."):
            continue
        pid = int(name.split(".")[1])
        command, total = None, None
        with open(os.path.join(run_directory, name), errors="replace") as f:
            for line in f:
                if line.startswith("cmd:"):
                    command = line[4:].strip()
                elif line.startswith("totals:") or (total is None and line.startswith("summary:")):
                    total = int(line.split()[1])
        parent = None
        log = os.path.join(run_directory, f"valgrind.{pid}")
        if os.path.exists(log):
            with open(log, errors="replace") as f:
                match = re.search(r"Parent PID: (\d+)", f.read())
                parent = int(match.group(1)) if match else None
        if total is None:
            raise SystemExit(f"report: no instruction total in {run_directory}/{name}")
        processes[pid] = (parent, command, total)
    return processes


def launch_instructions(run_directory):
    """Instructions of every Wine process of one launch.

    Wine creates a process by forking a helper that forks once more and execs
    the new program. The helper never execs: callgrind reports it with its
    parent's command line and the counts it inherited from the parent at the
    fork, so it is left out; an exec starts a new count under the same pid.
    """
    processes = read_callgrind_processes(run_directory)
    total, counted = 0, []
    for pid, (parent, command, instructions) in sorted(processes.items()):
        if parent in processes and processes[parent][1] == command:
            continue
        total += instructions
        counted.append({"pid": pid, "command": command, "instructions": instructions})
    return total, counted


def load_instructions(raw):
    counts, processes = {}, {}
    for case in CASES:
        directory = os.path.join(raw, "callgrind", case)
        if not os.path.isdir(directory):
            continue
        runs = sorted(os.listdir(directory), key=int)
        results = [launch_instructions(os.path.join(directory, run)) for run in runs]
        counts[case] = [total for total, _ in results]
        processes[case] = len(results[0][1]) if results else 0
    return counts, processes


def load_perf(raw):
    counts = {}
    directory = os.path.join(raw, "perf")
    for case in CASES:
        case_directory = os.path.join(directory, case)
        if not os.path.isdir(case_directory):
            continue
        faults, switches = [], []
        for run in sorted(os.listdir(case_directory), key=int):
            values = {}
            with open(os.path.join(case_directory, run, "perf.csv")) as f:
                for line in f:
                    fields = line.strip().split(",")
                    if len(fields) >= 3 and fields[0] and not line.startswith("#"):
                        try:
                            values[fields[2]] = float(fields[0])
                        except ValueError:
                            pass  # "<not counted>"
            if "page-faults" in values and "context-switches" in values:
                faults.append(values["page-faults"])
                switches.append(values["context-switches"])
        if faults:
            counts[case] = {"page_faults": faults, "context_switches": switches}
    return counts


def spread(values):
    """Largest deviation from the median, relative to it."""
    middle = statistics.median(values)
    return max(abs(v - middle) for v in values) / middle if middle else 0.0


def ratio(numerator, denominator):
    return numerator / denominator if denominator else float("nan")


def build(args):
    times, rounds = load_wall(args.raw)
    instructions, process_counts = load_instructions(args.raw)
    perf = load_perf(args.raw)

    cases = {}
    for case in CASES:
        entry = {"label": LABELS[case]}
        if times[case]:
            entry["wall_ms"] = {
                "median": statistics.median(times[case]) * 1e3,
                "min": min(times[case]) * 1e3,
                "max": max(times[case]) * 1e3,
                "runs": len(times[case]),
                "round_medians": [t * 1e3 for t in rounds[case]],
            }
        if case in instructions:
            entry["instructions"] = {
                "median": statistics.median(instructions[case]),
                "runs": instructions[case],
                "spread": spread(instructions[case]),
                "processes": process_counts[case],
            }
        if case in perf:
            entry["page_faults"] = statistics.median(perf[case]["page_faults"])
            entry["context_switches"] = statistics.median(perf[case]["context_switches"])
            entry["perf_runs"] = len(perf[case]["page_faults"])
        cases[case] = entry

    def overhead(case, key):
        value = lambda c: cases[c][key]["median"] if isinstance(cases[c].get(key), dict) else cases[c].get(key)
        if value(case) is None or value("direct") is None:
            return None
        return value(case) - value("direct")

    for case in CASES:
        for key in ("wall_ms", "instructions", "page_faults", "context_switches"):
            extra = overhead(case, key)
            if extra is not None:
                cases[case].setdefault("overhead", {})[key] = extra

    def over(case, base, key):
        a = cases[case].get("overhead", {}).get(key)
        b = cases[base].get("overhead", {}).get(key)
        return None if a is None or b is None else ratio(a, b)

    def extra(case, base, key):
        a = cases[case].get("overhead", {}).get(key)
        b = cases[base].get("overhead", {}).get(key)
        return None if a is None or b is None else a - b

    comparisons = {}
    for case in ("launcher", "interpreter"):
        comparisons[case] = {
            "over_null": {k: over(case, "null", k) for k in ("wall_ms", "instructions", "page_faults", "context_switches")},
            "extra_over_null": {k: extra(case, "null", k) for k in ("wall_ms", "instructions", "page_faults", "context_switches")},
            "over_shim": {k: over(case, "shim", k) for k in ("wall_ms", "instructions")},
        }

    # Within one round the cases run minutes apart at most, so the ratio of
    # each round shows how far the wall-time ratio moves with the noise.
    for case in ("launcher", "interpreter"):
        per_round = []
        for direct, null, mine in zip(rounds["direct"], rounds["null"], rounds[case]):
            per_round.append(ratio(mine - direct, null - direct))
        comparisons[case]["wall_over_null_per_round"] = per_round

    launcher = comparisons["launcher"]
    targets = [
        {
            "what": "launcher overhead / null launcher overhead, instructions",
            "limit": TARGET_INSTRUCTIONS_OVER_NULL,
            "value": launcher["over_null"]["instructions"],
        },
        {
            "what": "launcher overhead / null launcher overhead, median wall time",
            "limit": TARGET_WALL_OVER_NULL,
            "value": launcher["over_null"]["wall_ms"],
        },
        {
            "what": "launcher overhead / batch-file shim overhead, instructions",
            "limit": TARGET_INSTRUCTIONS_OVER_SHIM,
            "value": launcher["over_shim"]["instructions"],
        },
    ]
    for target in targets:
        target["met"] = target["value"] is not None and target["value"] <= target["limit"]

    return {
        "date": datetime.now(timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "commit": args.commit,
        "settings": args.settings,
        "machine": machine(),
        "launcher_bytes": os.path.getsize(args.launcher),
        "cases": cases,
        "comparisons": comparisons,
        "targets": targets,
    }


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"cpu": model, "cpus": os.cpu_count()}


def fmt_ms(value):
    return "-" if value is None else f"{value:.2f}"


def fmt_count(value):
    if value is None:
        return "-"
    if abs(value) >= 1e6:
        return f"{value / 1e6:.3f} M"
    if abs(value) >= 1e4:
        return f"{value / 1e3:.1f} k"
    return f"{value:.0f}"


def fmt_ratio(value):
    return "-" if value is None else f"{value:.3f}"


def table(report):
    cases = report["cases"]
    rows = [
        "| case | wall median ms | min ms | max ms | wall overhead ms | instructions | instr. overhead"
        " | page faults | overhead | context switches | overhead |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for case in CASES:
        c = cases[case]
        wall = c.get("wall_ms", {})
        ov = c.get("overhead", {})
        rows.append(
            f"| {c['label']} | {fmt_ms(wall.get('median'))} | {fmt_ms(wall.get('min'))} | {fmt_ms(wall.get('max'))}"
            f" | {fmt_ms(ov.get('wall_ms')) if case != 'direct' else '-'}"
            f" | {fmt_count(c.get('instructions', {}).get('median'))}"
            f" | {fmt_count(ov.get('instructions')) if case != 'direct' else '-'}"
            f" | {fmt_count(c.get('page_faults'))} | {fmt_count(ov.get('page_faults')) if case != 'direct' else '-'}"
            f" | {fmt_count(c.get('context_switches'))}"
            f" | {fmt_count(ov.get('context_switches')) if case != 'direct' else '-'} |"
        )
    return "\n".join(rows)


def comparison_lines(report):
    lines = []
    for case in ("launcher", "interpreter"):
        comp = report["comparisons"][case]
        label = report["cases"][case]["label"]
        extra = comp["extra_over_null"]
        lines.append(
            f"- {label}: overhead / null launcher's = {fmt_ratio(comp['over_null']['wall_ms'])} (wall),"
            f" {fmt_ratio(comp['over_null']['instructions'])} (instructions);"
            f" / shim's = {fmt_ratio(comp['over_shim']['instructions'])} (instructions)."
            f" Extra over the null launcher: {fmt_count(extra['instructions'])} instructions,"
            f" {fmt_count(extra['page_faults'])} page faults, {fmt_count(extra['context_switches'])} context switches,"
            f" {fmt_ms(extra['wall_ms'])} ms."
        )
    return lines


def target_lines(report):
    return [
        f"- {t['what']}: {fmt_ratio(t['value'])} (at most {t['limit']}): {'met' if t['met'] else 'NOT met'}"
        for t in report["targets"]
    ]


def drift_lines(report):
    lines = []
    for case in CASES:
        medians = report["cases"][case].get("wall_ms", {}).get("round_medians", [])
        if medians:
            lines.append(f"- {report['cases'][case]['label']}: " + ", ".join(f"{m:.2f}" for m in medians) + " ms")
    for case in ("launcher", "interpreter"):
        per_round = report["comparisons"][case]["wall_over_null_per_round"]
        if per_round:
            lines.append(
                f"- {report['cases'][case]['label']}, overhead / null launcher's overhead: "
                + ", ".join(f"{r:.2f}" for r in per_round)
            )
    return lines


def repeatability_lines(report):
    lines = []
    for case in CASES:
        ins = report["cases"][case].get("instructions")
        if ins:
            lines.append(
                f"- {report['cases'][case]['label']}: {len(ins['runs'])} runs, within"
                f" {ins['spread'] * 100:.2f} % of the median, {ins['processes']} counted processes per launch"
            )
    return lines


def markdown(report):
    parts = [
        "# Start-up benchmark results",
        "",
        f"Written by `bench/run` on {report['date']}, commit {report['commit']}, "
        f"{report['machine']['cpu']} ({report['machine']['cpus']} CPUs), Wine with one persistent wineserver. "
        f"Settings: {report['settings']}. launcher.exe: {report['launcher_bytes']} bytes.",
        "",
        "![start-up cost per case](startup.svg)",
        "",
        table(report),
        "",
        "Overheads are over the direct start of the same child. Wall times are over all runs of all rounds;"
        " instructions, page faults and context switches are medians per launch.",
        "",
        "## The launcher against the floor and the shim",
        "",
        *comparison_lines(report),
        "",
        "## Targets",
        "",
        *target_lines(report),
        "",
        "## Drift: the median wall time of each round, and the ratio in each round",
        "",
        *drift_lines(report),
        "",
        "## Repeatability of the instruction counts",
        "",
        *repeatability_lines(report),
        "",
    ]
    return "\n".join(parts)


def svg(report):
    """Two panels of horizontal bars: median wall time with its min-max range,
    and instructions per launch."""
    cases = report["cases"]
    # Each title stays over its own panel: the second starts past the first's
    # title, which is wider than its bars.
    bar_height, gap, left, panel_width, panel_gap = 18, 8, 230, 230, 110
    width = left + 2 * panel_width + panel_gap + 40
    top = 40
    rows_height = len(CASES) * (bar_height + gap)
    height = top + rows_height + 50
    colours = {"direct": "#8c8c8c", "null": "#4c78a8", "launcher": "#f58518", "interpreter": "#e45756",
               "shim": "#72b7b2"}

    wall_max = max(cases[c].get("wall_ms", {}).get("max", 0) for c in CASES) or 1
    ins_max = max(cases[c].get("instructions", {}).get("median", 0) for c in CASES) or 1

    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'viewBox="0 0 {width} {height}" font-family="sans-serif" font-size="12">',
        f'<rect width="{width}" height="{height}" fill="white"/>',
        f'<text x="{left}" y="18" font-weight="bold">wall time per launch, ms (median, min-max)</text>',
        f'<text x="{left + panel_width + panel_gap}" y="18" font-weight="bold">instructions per launch, millions</text>',
    ]
    for i, case in enumerate(CASES):
        y = top + i * (bar_height + gap)
        c = cases[case]
        out.append(f'<text x="{left - 8}" y="{y + bar_height - 5}" text-anchor="end">{c["label"]}</text>')
        wall = c.get("wall_ms")
        if wall:
            scale = panel_width / wall_max
            out.append(f'<rect x="{left}" y="{y}" width="{wall["median"] * scale:.1f}" height="{bar_height}" '
                       f'fill="{colours[case]}"/>')
            x1, x2 = left + wall["min"] * scale, left + wall["max"] * scale
            mid = y + bar_height / 2
            out.append(f'<line x1="{x1:.1f}" y1="{mid}" x2="{x2:.1f}" y2="{mid}" stroke="black"/>')
            out.append(f'<line x1="{x1:.1f}" y1="{mid - 4}" x2="{x1:.1f}" y2="{mid + 4}" stroke="black"/>')
            out.append(f'<line x1="{x2:.1f}" y1="{mid - 4}" x2="{x2:.1f}" y2="{mid + 4}" stroke="black"/>')
            out.append(f'<text x="{x2 + 4:.1f}" y="{y + bar_height - 5}">{wall["median"]:.1f}</text>')
        ins = c.get("instructions")
        if ins:
            x0 = left + panel_width + panel_gap
            w = ins["median"] / ins_max * (panel_width - 50)  # room for the label
            out.append(f'<rect x="{x0}" y="{y}" width="{w:.1f}" height="{bar_height}" fill="{colours[case]}"/>')
            out.append(f'<text x="{x0 + w + 4:.1f}" y="{y + bar_height - 5}">{ins["median"] / 1e6:.2f}</text>')
    launcher = report["comparisons"]["launcher"]
    note = (f"launcher overhead / null launcher overhead: {fmt_ratio(launcher['over_null']['wall_ms'])} wall, "
            f"{fmt_ratio(launcher['over_null']['instructions'])} instructions; "
            f"/ shim overhead: {fmt_ratio(launcher['over_shim']['instructions'])} instructions")
    out.append(f'<text x="10" y="{height - 18}">{note}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--raw", required=True, help="directory bench/run wrote its measurements into")
    parser.add_argument("--results", required=True, help="directory for results.md, results.json, startup.svg")
    parser.add_argument("--launcher", required=True, help="the launcher.exe that was measured")
    parser.add_argument("--commit", default="unknown")
    parser.add_argument("--settings", default="")
    args = parser.parse_args()

    report = build(args)
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, "results.json"), "w") as f:
        json.dump(report, f, indent=2)
        f.write("\n")
    with open(os.path.join(args.results, "results.md"), "w") as f:
        f.write(markdown(report))
    with open(os.path.join(args.results, "startup.svg"), "w") as f:
        f.write(svg(report))

    print(table(report))
    print()
    print("\n".join(comparison_lines(report)))
    print()
    print("\n".join(target_lines(report)))
    print(f"\nlauncher.exe: {report['launcher_bytes']} bytes; written to {args.results}/results.md, results.json, "
          "startup.svg")
    return 0


if __name__ == "__main__":
    sys.exit(main())
