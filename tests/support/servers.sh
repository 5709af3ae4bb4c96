# Shell helpers of the scripts that start private servers on 127.0.0.1 for the tests and the
# benchmarks (sourced by tests/sweep/mailserver.sh, tests/delivery/postfix.sh, bench/milter_bench.sh).

# Kills the given processes at once (SIGKILL) and returns once each is gone or is a zombie that
# nobody reaps (its sockets are closed then): at most 2 s a process.
kill_now() {
  kill -9 "$@" 2>/dev/null || true
  local p
  for p in "$@"; do
    for _ in $(seq 100); do
      [ -e "/proc/$p" ] && [ "$(awk '{print $3}' "/proc/$p/stat" 2>/dev/null)" != Z ] || break
      sleep 0.02
    done
  done
}

# Prints COUNT (default 1) different ports of 127.0.0.1 on one line, each free now and below the
# kernel's range for outgoing connections, so that no client socket of a test running beside
# (the tool's own, curl's) takes one between this choice and the server's bind.
free_ports() {
  /usr/bin/python3 - "${1:-1}" <<'PY'
import random, socket, sys
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
ports = []
while len(ports) < int(sys.argv[1]):
    port = random.randrange(max(1024, low - 20000), low)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    if port not in ports:
        ports.append(port)
print(" ".join(map(str, ports)))
PY
}
