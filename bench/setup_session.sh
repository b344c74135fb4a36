# Sourced by the benchmarks that start a service without a password:
#   cookie=$(setup_cookie "$base" "$work/data")
# prints "tarnwick_setup=<id>", the setup session the service's one-time
# token (the data folder's setup-token) gives; send it as a Cookie header.
setup_cookie() {  # base-url data-folder
  local token
  token=$(cat "$2/setup-token")
  curl -s -o /dev/null -D - "$1/tarnwick/setup?token=$token" |
    tr -d '\r' | sed -n 's/^[Ss]et-[Cc]ookie: \(tarnwick_setup=[^;]*\).*/\1/p'
}
