#!/bin/sh
# A private OpenVPN network for end-to-end tests: two network namespaces joined by a veth pair,
# a CA and server certificate made here, and a server configuration whose login check accepts
# exactly the user name and password in <folder>/credentials. Nothing leaves the namespaces.
#
#   vpn_rig.sh up <folder> <name> <proto> <port> [<host name>]
#                                     make namespaces <name>s and <name>c, certificates, config
#                                     for a server on <proto> (udp or tcp) and <port>
#   vpn_rig.sh down <name>            delete both namespaces (and with them the veth pair)
#
# The caller starts the server itself (so that it holds its pid) with
#   ip netns exec <name>s openvpn --config <folder>/server.conf
#
# The client's default routes (IPv4 and IPv6) lead to the server's namespace, which also holds an
# IPv6 address beyond that route ($outside_address, on its loopback): an address outside the
# tunnel for the client. The client namespace gets a resolv.conf of its own, which
# "ip netns exec" mounts over /etc/resolv.conf, so a tunnel's name servers never reach the host's;
# given a host name, it also gets a hosts file that gives that name the server's address, for
# profiles that name their server by host name.
set -eu

server_address=10.213.0.1
client_address=10.213.0.2
server_address6=fd00:213::1
client_address6=fd00:213::2
outside_address=fd00:99::1

up() {
  folder=$1
  name=$2
  proto=$3
  port=$4
  host_name=${5:-}
  ip netns add "${name}s"
  ip netns add "${name}c"
  ip link add "${name}a" type veth peer name "${name}b"
  ip link set "${name}a" netns "${name}s"
  ip link set "${name}b" netns "${name}c"
  ip -n "${name}s" addr add "$server_address/30" dev "${name}a"
  ip -n "${name}c" addr add "$client_address/30" dev "${name}b"
  for side in s c; do
    ip -n "${name}$side" link set lo up
  done
  ip -n "${name}s" link set "${name}a" up
  ip -n "${name}c" link set "${name}b" up
  ip -n "${name}c" route add default via "$server_address"
  ip -n "${name}s" addr add "$server_address6/64" dev "${name}a" nodad
  ip -n "${name}c" addr add "$client_address6/64" dev "${name}b" nodad
  ip -n "${name}s" addr add "$outside_address/128" dev lo
  ip -n "${name}c" -6 route add default via "$server_address6"
  mkdir -p "/etc/netns/${name}c"
  printf '# the rig client namespace'"'"'s own\nnameserver 192.0.2.53\noptions edns0\n' \
    >"/etc/netns/${name}c/resolv.conf"
  if [ -n "$host_name" ]; then
    printf '127.0.0.1 localhost\n%s %s\n' "$server_address" "$host_name" \
      >"/etc/netns/${name}c/hosts"
  fi

  cd "$folder"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=rig-ca -keyout ca.key -out ca.crt 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj /CN=rig-server -keyout server.key -out server.csr 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n' \
    >server.ext
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
    -extfile server.ext -out server.crt 2>/dev/null
  chmod 600 ca.key server.key

  # openvpn hands the login over in a file: the user name on the first line, the password on the
  # second. Compared as whole files, so neither a prefix nor a longer text passes.
  cat >verify.sh <<EOF
#!/bin/sh
cmp -s "\$1" "$folder/credentials"
EOF
  chmod 700 verify.sh

  # ping without ping-restart: the server pushes no keep-alive that would override the client's
  # own choice of how to react to a lost server.
  cat >server.conf <<EOF
dev tun
proto $proto
local $server_address
port $port
topology subnet
server 10.214.0.0 255.255.255.0
ca $folder/ca.crt
cert $folder/server.crt
key $folder/server.key
dh none
verify-client-cert none
username-as-common-name
script-security 2
auth-user-pass-verify $folder/verify.sh via-file
tmp-dir $folder
disable-dco
ping 1
verb 3
log $folder/server.log
EOF
}

down() {
  name=$1
  status=0
  for side in s c; do
    if ip netns list | grep -q "^${name}$side\( \|\$\)"; then
      ip netns delete "${name}$side" || status=1
    fi
  done
  rm -rf "/etc/netns/${name}c"
  return $status
}

case "${1:-}" in
  up) up "$2" "$3" "$4" "$5" "${6:-}" ;;
  down) down "$2" ;;
  *) echo "usage: $0 up <folder> <name> <proto> <port> [<host name>] | down <name>" >&2; exit 2 ;;
esac
