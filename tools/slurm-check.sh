#!/usr/bin/env bash
# Checks analyse_recordings() on a real scheduler: brings up a one-node Slurm cluster on
# this machine (munged with a generated key, slurmctld and slurmd, configured for this
# machine's hostname, cores and memory, everything in a temporary folder), analyses a few
# small recordings as Slurm jobs through future.batchtools with the package's template,
# and compares the tables with those of a sequential run. Stops everything it started,
# whatever happens.
#
# Usage: tools/slurm-check.sh [LIBRARY]   (default: R's own library paths, which hold R's
# user library, where `make install` puts it)
# Exits 1 on a mismatch or a failure of the analysis. When Slurm itself cannot be started
# here, prints "SKIPPED: <why>" and exits 0, except under CI=true, where a check that could
# not run is a failure: it prints "FAILED: Slurm could not be tried: <why>" and exits 1.
# Either way the reason is on the message's first line, the daemons' last log lines below.
set -euo pipefail
cd "$(dirname "$0")/.."
LIB=""
[ -n "${1:-}" ] && LIB=$(cd "$1" && pwd)

tools/setup.sh munge slurmctld slurmd slurm-client r-cran-future.batchtools

WORK=$(mktemp -d /tmp/brivane-slurm.XXXXXX)
chmod 755 "$WORK"
stop_daemon() {   # stops the daemon whose pid file is $1, by its id, and waits for it
  local pid
  [ -s "$1" ] || return 0
  pid=$(cat "$1")
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
cleanup() {
  stop_daemon "$WORK/slurmd.pid"
  stop_daemon "$WORK/slurmctld.pid"
  stop_daemon "$WORK/munge/munged.pid"
  rm -rf "$WORK"
}
trap cleanup EXIT
skip() {
  if [ "${CI:-}" = true ]; then echo "FAILED: Slurm could not be tried: $1"; else echo "SKIPPED: $1"; fi
  for log in "$WORK"/munge/munged.log "$WORK"/slurmctld.log "$WORK"/slurmd.log; do
    [ -s "$log" ] && { echo "--- last lines of $(basename "$log"):"; tail -n 5 "$log"; }
  done
  [ "${CI:-}" = true ] && exit 1
  exit 0
}
# Why a daemon did not start: what it printed, else the errors it logged, on one line.
why() {   # $1: its standard error, $2: its log file
  local said
  said=$(tr '\n' ' ' <"$1")
  [ -n "${said// }" ] || said=$(grep -hi 'error:' "$2" 2>/dev/null | sed 's/^.*[Ee]rror: *//' | paste -sd ';' - | sed 's/;/; /g')
  echo "${said:-it printed and logged nothing}"
}
# A TCP port on which nothing listens, from a range Slurm's own defaults stay out of.
free_port() {
  local port
  for port in $(shuf -i 20000-29999 -n 50); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  return 1
}

# munge: a generated key, its socket in the temporary folder.
mkdir -p "$WORK/munge"
chmod 755 "$WORK/munge"   # munged wants its socket folder open to all; the key stays 0400
dd if=/dev/urandom of="$WORK/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$WORK/munge/munge.key"
SOCKET="$WORK/munge/munge.socket"
munged --force --socket="$SOCKET" --key-file="$WORK/munge/munge.key" \
  --pid-file="$WORK/munge/munged.pid" --log-file="$WORK/munge/munged.log" \
  --seed-file="$WORK/munge/munged.seed" 2>"$WORK/munge/start.err" ||
  skip "munged did not start: $(why "$WORK/munge/start.err" "$WORK/munge/munged.log")"
munge --socket="$SOCKET" -n | unmunge --socket="$SOCKET" >/dev/null 2>&1 ||
  skip "munged started but does not decode its own credential"

# slurm.conf for this machine: its hostname, and its cores and memory as slurmd sees them.
NODE=$(hostname -s)
HARDWARE=$(slurmd -C | head -n 1 | sed "s/^NodeName=[^ ]*//")
mkdir -p "$WORK/state" "$WORK/spool"
CTLD_PORT=$(free_port) && SLURMD_PORT=$(free_port) || skip "no free TCP port on 127.0.0.1"
export SLURM_CONF="$WORK/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=brivane-check
SlurmctldHost=$NODE(127.0.0.1)
SlurmctldPort=$CTLD_PORT
SlurmdPort=$SLURMD_PORT
SlurmUser=$(id -un)
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$SOCKET
CredType=cred/munge
StateSaveLocation=$WORK/state
SlurmdSpoolDir=$WORK/spool
SlurmctldPidFile=$WORK/slurmctld.pid
SlurmdPidFile=$WORK/slurmd.pid
SlurmctldLogFile=$WORK/slurmctld.log
SlurmdLogFile=$WORK/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
ReturnToService=2
MpiDefault=none
SlurmdTimeout=60
NodeName=$NODE NodeAddr=127.0.0.1 $HARDWARE State=UNKNOWN
PartitionName=check Nodes=$NODE Default=YES MaxTime=30 State=UP
EOF

# No cgroups: processes are tracked through /proc and tasks are not confined (above), so
# the check runs whether this machine has cgroup v1, v2 or no cgroup filesystem mounted.
# Slurm 22.05's slurmd still loads a cgroup plugin at start, and the default (autodetect)
# fails where /sys/fs/cgroup holds nothing; the v1 plugin, named outright, starts without
# any, and with the settings above nothing asks it for a controller.
echo "CgroupPlugin=cgroup/v1" >"$WORK/cgroup.conf"

slurmctld -f "$SLURM_CONF" -i 2>"$WORK/ctld.err" ||
  skip "slurmctld did not start: $(why "$WORK/ctld.err" "$WORK/slurmctld.log")"
slurmd -f "$SLURM_CONF" -N "$NODE" 2>"$WORK/slurmd.err" ||
  skip "slurmd did not start: $(why "$WORK/slurmd.err" "$WORK/slurmd.log")"
state=""
for _ in $(seq 60); do
  state=$(sinfo -h -n "$NODE" -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.5
done
[ "$state" = idle ] || skip "the node did not become idle within 30 s (state: '${state:-none}')"
echo "Slurm is up: node $NODE ($HARDWARE), partition 'check'"

# The analysis, sequentially and as Slurm jobs.
[ -n "$LIB" ] && export R_LIBS="$LIB${R_LIBS:+:$R_LIBS}"
cd "$WORK"
timeout 240 Rscript --vanilla - <<'EOF'
suppressPackageStartupMessages(library(Brivane))
set.seed(15)
folder <- file.path(getwd(), "recordings")
dir.create(folder)
for (k in 1:3) {
  trains <- lapply(1:6, function(i) sort(round(runif(rpois(1, 120), 0, 60), 4)))
  names(trains) <- sprintf("ch%d", 1:6)
  write_spikes(trains, file.path(folder, sprintf("culture%d.csv%s", k, if (k == 2) ".gz" else "")))
}
write_nwb_units(recording(lapply(1:5, function(i) sort(round(runif(90, 0, 60), 4)))),
                file.path(folder, "culture4.nwb"))
writeLines(c("channel,time", "ch1,0.5", "ch1,later"), file.path(folder, "broken.csv"))

future::plan(future::sequential)
expected <- analyse_recordings(folder)

template <- system.file("templates", "slurm.tmpl", package = "Brivane")
future::plan(future.batchtools::batchtools_slurm, template = template,
             resources = list(walltime = 120, memory = 512, ncpus = 1))
job <- future::value(future::future(Sys.getenv("SLURM_JOB_ID")))
if (!nzchar(job)) stop("the future did not run as a Slurm job")
started <- proc.time()[["elapsed"]]
on_slurm <- analyse_recordings(folder)
took <- proc.time()[["elapsed"]] - started

same <- vapply(c("recordings", "channels", "pairs"), function(what) {
  identical(as.data.frame(on_slurm, what = what), as.data.frame(expected, what = what))
}, logical(1))
print(as.data.frame(on_slurm)[, c("name", "error", "n_channels", "tiling_mean")])
cat(sprintf("%d recordings as Slurm jobs (job %s was the first probe) in %.1f s\n",
            nrow(on_slurm$recordings), job, took))
if (!all(same)) {
  cat("MISMATCH: the tables differ from the sequential run:", names(same)[!same], "\n")
  quit(status = 1)
}
cat("Slurm check passed: the recordings, channels and pairs tables are identical to the sequential run's.\n")
EOF
