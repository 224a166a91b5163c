#!/usr/bin/env python3
"""Writes bench/results/link.md and link.json from one run of bench/link-run."""
import argparse
import json
import os
import platform
import statistics


def read_cases(hyperfine_json):
    with open(hyperfine_json) as f:
        results = json.load(f)["results"]
    cases = {}
    for r in results:
        times = [t * 1000 for t in r["times"]]
        cases[r["command"]] = {
            "median_ms": statistics.median(times),
            "min_ms": min(times),
            "max_ms": max(times),
            "runs": len(times),
        }
    return cases


def case_rows(cases, bins):
    rows = ["| case | median ms | min ms | max ms | per bin µs |", "|---|---:|---:|---:|---:|"]
    for name, c in cases.items():
        rows.append(f"| {name} | {c['median_ms']:.1f} | {c['min_ms']:.1f} | {c['max_ms']:.1f} | "
                    f"{c['median_ms'] * 1000 / bins:.1f} |")
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hyperfine", required=True)
    parser.add_argument("--wine-hyperfine", required=True)
    parser.add_argument("--wine-runs", type=int, required=True)
    parser.add_argument("--cmd-shim-times", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--packages", type=int, required=True)
    parser.add_argument("--bins", type=int, required=True)
    parser.add_argument("--runs", type=int, required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--cmd-shim-version", required=True)
    parser.add_argument("--node-version", required=True)
    args = parser.parse_args()

    cases = read_cases(args.hyperfine)
    wine_cases = read_cases(args.wine_hyperfine)
    with open(args.cmd_shim_times) as f:
        inside = [float(line) for line in f if line.strip()][-args.runs:]
    cases["cmd-shim"]["inside_node_median_ms"] = statistics.median(inside)

    link = cases["vopx link"]["median_ms"]
    shim = cases["cmd-shim"]["median_ms"]
    ratios = {
        "cmd-shim / vopx link": shim / link,
        "cmd-shim without node's start / vopx link": cases["cmd-shim"]["inside_node_median_ms"] / link,
        "cmd-shim / vopx link --hardlink": shim / cases["vopx link --hardlink"]["median_ms"],
        "under Wine: cmd-shim, node.exe / vopx.exe link":
            wine_cases["cmd-shim, node.exe (Wine)"]["median_ms"] / wine_cases["vopx.exe link (Wine)"]["median_ms"],
    }
    summary = {
        "commit": args.commit,
        "machine": f"{platform.processor() or platform.machine()}, {os.cpu_count()} CPUs",
        "packages": args.packages,
        "bins": args.bins,
        "cmd_shim_version": args.cmd_shim_version,
        "node_version": args.node_version,
        "cases": cases,
        "wine_cases": wine_cases,
        "ratios": ratios,
    }
    os.makedirs(args.results, exist_ok=True)
    with open(os.path.join(args.results, "link.json"), "w") as f:
        json.dump(summary, f, indent=2)
        f.write("\n")

    lines = [
        "# vopx link against cmd-shim",
        "",
        f"One run of `bench/link-run` at {args.commit}: {args.packages} generated packages, "
        f"{args.bins} bins; cmd-shim {args.cmd_shim_version} on node {args.node_version}; "
        f"{summary['machine']}. Each case {args.runs} timed runs after 3 warm-up runs (hyperfine).",
        "",
        *case_rows(cases, args.bins),
    ]
    lines.append(f"| cmd-shim, inside node (without node's start) | {cases['cmd-shim']['inside_node_median_ms']:.1f} | | | "
                 f"{cases['cmd-shim']['inside_node_median_ms'] * 1000 / args.bins:.1f} |")
    lines += ["", f"Under Wine, {args.wine_runs} timed runs after one warm-up run each:", "",
              *case_rows(wine_cases, args.bins)]
    lines += ["", "| ratio (medians) | value |", "|---|---:|"]
    for name, value in ratios.items():
        lines.append(f"| {name} | {value:.1f} |")
    lines.append("")
    with open(os.path.join(args.results, "link.md"), "w") as f:
        f.write("\n".join(lines))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
