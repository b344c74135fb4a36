# Prints the facts that make two machines' figures comparable, and the load. Sourced by the
# bench scripts: machine_facts, machine_load
machine_facts() {
  local cpu vm container
  cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
  vm=$(systemd-detect-virt --vm 2>/dev/null || true)
  if [[ -z $vm || $vm == none ]]; then
    vm=$(grep -qw hypervisor /proc/cpuinfo && echo "yes (hypervisor flag)" || echo none)
  fi
  container=$(systemd-detect-virt --container 2>/dev/null || true)
  echo "machine: kernel $(uname -r); ${cpu:-unknown processor}, $(nproc) processors;" \
       "$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo);" \
       "virtual machine: $vm; container: ${container:-none}"
  machine_load
}

# The load right now, to print with every table: on a shared machine the
# figures mean little without it.
machine_load() {
  local one five fifteen running
  read -r one five fifteen running _ </proc/loadavg
  echo "load average: $one $five $fifteen (1, 5, 15 min); $running running/threads; $(nproc) processors"
}
