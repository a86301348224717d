#!/usr/bin/python3
"""Runs rivivodoz-metrics, as its service does, into a textfile folder of
its own, starts Debian's node exporter on a free loopback port with only its
textfile collector reading that folder, scrapes /metrics and looks for the
inventory's metrics there. The host is the fixture hosts' processors, memory,
platform and PCI functions in one tree.

usage: node-exporter-scrape.py NODE_EXPORTER METRICS_SCRIPT PROGRAM BATCH HOSTS_FOLDER PCI_IDS
Exits 77 (skipped) when NODE_EXPORTER is empty: install Debian's
prometheus-node-exporter.
"""

import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from fixture_runs import host_env, run_script  # noqa: E402

# Trees merged into one host, later ones over earlier ones.
HOST_PARTS = ("cpu-32em64t-2n8c", "platform-32em64t-2n8c", "pci-virtio-6fn")
# What the scrape must hold: one line each, as the exporter writes it.
EXPECTED = (
    "node_textfile_scrape_error 0",
    'rivivodoz_up{command="hardware memory get",line="hardware memory get"} 1',
    """rivivodoz_up{command="hardware pci list",line="hardware pci list -o 'Address,NUMA Node,""",
    "rivivodoz_memory_physical_bytes ",
    "rivivodoz_memory_numa_nodes 2",
    "rivivodoz_cpu_global_packages 2",
    'rivivodoz_pci_list_numa_node{address="0000:00:00.0"} ',
    'rivivodoz_pci_list_passthru_capable{address="0000:00:00.0"} ',
    'rivivodoz_pci_list_info{address="0000:00:00.0",',
    'rivivodoz_platform_info{',
    "rivivodoz_trustedboot_tpm_present ",
    'rivivodoz_up{command="hardware kept list",line="hardware kept list -o ',
)


def merged_host(hosts, scratch):
    host = Path(scratch) / "host"
    for part in HOST_PARTS:
        shutil.copytree(Path(hosts) / part, host, symlinks=True, dirs_exist_ok=True)
    return host


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def scrape(exporter, folder):
    """/metrics of a node exporter started for it and stopped, whatever happens."""
    port = free_port()
    server = subprocess.Popen([exporter, f"--web.listen-address=127.0.0.1:{port}", "--collector.disable-defaults",
                               "--collector.textfile", f"--collector.textfile.directory={folder}"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 20
        while True:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=5) as response:
                    return response.read().decode()
            except OSError:
                if server.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"the node exporter did not answer: {server.stderr.read()[-400:] if server.poll() is not None else 'timeout'}")
                time.sleep(0.2)
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def main(exporter, script, program, batch, hosts, pci_ids):
    if not exporter:
        print("skipped: no node exporter (install Debian's prometheus-node-exporter)")
        return 77
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch) / "textfile"
        folder.mkdir()
        env = host_env(merged_host(hosts, scratch), pci_ids)
        run = subprocess.run([script, "--program", program, "--batch", batch, str(folder)], env=env,
                             capture_output=True, text=True, timeout=300)
        print(run.stderr, end="")
        files = sorted(path.name for path in folder.iterdir())
        if run.returncode != 0 or files != ["rivivodoz.prom"]:
            print(f"FAIL rivivodoz-metrics: status {run.returncode}, the folder holds {files}")
            return 1
        if (folder / "rivivodoz.prom").stat().st_mode & 0o777 != 0o644:
            print("FAIL rivivodoz.prom is not readable by the exporter's user (0644)")
            return 1
        lines = scrape(exporter, folder).splitlines()
    missing = [wanted for wanted in EXPECTED if not any(line.startswith(wanted) for line in lines)]
    for wanted in missing:
        print(f"FAIL the scrape holds no line starting {wanted!r}")
    print(f"{len(EXPECTED) - len(missing)} of {len(EXPECTED)} expected lines in the scrape")
    return 1 if missing else 0


if __name__ == "__main__":
    run_script(main, __doc__)
