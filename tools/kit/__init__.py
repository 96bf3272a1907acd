"""What the tests, the benchmark scripts of bench/ and scripts/demo share:
the kit's programs run under the build's launcher (launch), hosts made of
network namespaces (cluster), and a Slurm cluster on them (slurm).

Each user puts this folder, tools/, on its module path: CTest and
scripts/demo through PYTHONPATH, the benchmark scripts through their shared
module bench/kit_bench.py."""
