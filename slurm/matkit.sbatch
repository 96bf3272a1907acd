#!/usr/bin/env bash
#SBATCH --job-name=matkit
#SBATCH --ntasks=4
#SBATCH --time=00:30:00
#SBATCH --output=matkit-%j.out
#
# The kit's typical run as a batch job: make A and B (and C, which cellfarm
# and spancalc open but do not create; rowfarm and tilecalc make their own)
# with a generator, multiply them with a multiplier on every task of the
# allocation, and check the product with matcheck. Each step prints its
# command and its wall time. The job's exit status is 0 only for a checked
# product; otherwise that of the first step that fails (matcheck's 1 for a
# wrong product, 2 for files it cannot check), or 2 when the parameters are
# refused, before any file is made.
#
#   sbatch [sbatch options] matkit.sbatch [MULTIPLIER [SIZE [GENERATOR]]]
#
# Each parameter may also come from the environment of sbatch, and otherwise
# has a default:
#   MULTIPLIER  MATKIT_MULTIPLIER  tilecalc, cellfarm, rowfarm or spancalc (tilecalc)
#   SIZE        MATKIT_SIZE        the order (200; for spancalc 1000, the order
#                                  it is built for, which this must match)
#   GENERATOR   MATKIT_GENERATOR   rawfill or eyefill (rawfill)
#               MATKIT_LAUNCH      srun, or mpirun for the launcher of the
#                                  kit's MPI family (srun)
#               MATKIT_MPI         srun's --mpi; without it srun takes the
#                                  site's (SLURM_MPI_TYPE, or MpiDefault of
#                                  slurm.conf)
#               MATKIT_SRUN_OPTIONS more options for srun, split at blanks
#                                  (for instance "--cpu-bind=cores --label");
#                                  mpirun takes none
#               MATKIT_BIN         the folder of the programs (the installed
#                                  kit's, /opt/matkit/bin for the package)
#
# The generators seed from the clock in whole seconds, so B is made in a
# later second than A: the two always differ.
#
# Where the files go: the files are made and checked on the first node of
# the allocation, in the job's working directory (sbatch --chdir, or where
# sbatch ran). For tilecalc, cellfarm and spancalc it must be one directory
# shared by every node, on a filesystem that supports MPI-IO with several
# writers; node-local scratch (a node's /tmp or $TMPDIR) serves only rowfarm,
# whose files are opened by ranks 0 and 1 alone, both on the first node.
# The three files take 12 n^2 bytes: 4.8 GB at n = 20000.
#
# Memory: ask for it with --mem (per node) or --mem-per-cpu. tilecalc needs
# about 12 n^2 / N bytes per task for its tiles (N tasks), plus its panels,
# in /dev/shm, which counts against the job's memory; it compares what the
# tasks of a node need with what the node (or the job's memory limit) has
# and refuses the run when it does not fit. cellfarm and rowfarm hold a few
# rows per task; spancalc almost nothing.
set -u

# The installed kit's folder of programs and its MPI family (openmpi or
# mpich): `cmake --install` writes those of its prefix and build into these
# two lines.
installed_bin=/opt/matkit/bin
mpi_family=openmpi

multiplier=${1:-${MATKIT_MULTIPLIER:-tilecalc}}
generator=${3:-${MATKIT_GENERATOR:-rawfill}}
launch=${MATKIT_LAUNCH:-srun}
bin=${MATKIT_BIN:-$installed_bin}
if [[ $multiplier == spancalc ]]; then
  size=${2:-${MATKIT_SIZE:-1000}}
else
  size=${2:-${MATKIT_SIZE:-200}}
fi

refuse() {
  echo "matkit: $1" >&2
  exit 2
}

case $multiplier in
  cellfarm | spancalc) needs_c=true ;;
  rowfarm | tilecalc) needs_c=false ;;
  *) refuse "unknown multiplier '$multiplier' (tilecalc, cellfarm, rowfarm or spancalc)" ;;
esac
case $generator in
  rawfill | eyefill) ;;
  *) refuse "unknown generator '$generator' (rawfill or eyefill)" ;;
esac
if ! [[ $size =~ ^[0-9]+$ ]] || ((10#$size < 1)); then
  refuse "the size must be a whole number from 1 up, not '$size'"
fi
for program in "$generator" "$multiplier" matcheck; do
  [[ -x $bin/$program ]] || refuse "no program $bin/$program (set MATKIT_BIN to the kit's bin folder)"
done

case $launch in
  srun)
    launcher=(srun --kill-on-bad-exit=1)
    [[ -n ${MATKIT_MPI:-} ]] && launcher+=("--mpi=$MATKIT_MPI")
    read -ra srun_options <<<"${MATKIT_SRUN_OPTIONS:-}"
    launcher+=("${srun_options[@]}")
    ;;
  mpirun)
    if [[ $mpi_family == mpich ]]; then
      launcher=(mpiexec.mpich)
    else
      launcher=(mpirun)
      ((EUID == 0)) && launcher+=(--allow-run-as-root)
    fi
    ;;
  *) refuse "unknown launcher '$launch' (srun or mpirun)" ;;
esac
# spancalc takes no argument: its order is built in.
multiply=("$bin/$multiplier")
[[ $multiplier == spancalc ]] || multiply+=("$size")

steps=4
$needs_c && steps=5
step=0
times=()

# Runs one step: prints its number and command, runs it, prints its wall
# time; a step that fails ends the job with its status.
run_step() {
  step=$((step + 1))
  echo "matkit: step $step/$steps: $*"
  local start=$EPOCHREALTIME
  "$@"
  local status=$?
  local seconds
  seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  times+=("$seconds")
  if ((status != 0)); then
    echo "matkit: step $step/$steps failed with status $status after $seconds s: $*" >&2
    exit "$status"
  fi
  echo "matkit: step $step/$steps done in $seconds s"
}

echo "matkit: job ${SLURM_JOB_ID:-?} on ${SLURM_JOB_NODELIST:-?}, ${SLURM_NTASKS:-?} tasks," \
  "$multiplier of order $size from $generator, launched by ${launcher[*]}, in $PWD"
# Waits until the clock has passed the second it shows now.
wait_for_the_next_second() {
  local now=$EPOCHSECONDS
  while ((EPOCHSECONDS == now)); do
    sleep 0.05
  done
}

run_step "$bin/$generator" A "$size"
# A was seeded in this second at the latest: B must be seeded in a later one.
wait_for_the_next_second
run_step "$bin/$generator" B "$size"
$needs_c && run_step "$bin/$generator" C "$size"
run_step "${launcher[@]}" "${multiply[@]}"
run_step "$bin/matcheck" "$size"
echo "matkit: product checked; step times ${times[*]} s"
