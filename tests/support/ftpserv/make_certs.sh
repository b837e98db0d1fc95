#!/usr/bin/env bash
# make_certs.sh DIR
#
# Makes, with openssl, the certificates the TLS tests serve, in DIR (created
# if missing; nothing is written elsewhere):
#   ca.pem                the test CA, the one clients are given (REMFILE_CA_FILE)
#   good.pem/.key         for localhost, 127.0.0.1 and ::1, signed by the CA
#   wrongname.pem/.key    for wrong.example only, signed by the CA
#   partialwild.pem/.key  for DNS:f*.rv.test only (a wildcard inside a label), signed by the CA
#   wholewild.pem/.key    for DNS:*.rv.test only (a whole-label wildcard), signed by the CA
#   expired.pem/.key      for localhost, signed by the CA, expired in 2021
#   unknownca.pem/.key    for localhost, signed by a CA nobody is given
#   selfsigned.pem/.key   for localhost, self-signed, its own key
#   selfsigned.pin        "sha256:HEX" of selfsigned's public key (for REMFILE_TLS_PIN)
#   good.pin              the same for good's public key
# Keys are P-256 (quick to make); every .key is mode 0600.
set -euo pipefail
dir=${1:?usage: make_certs.sh DIR}
mkdir -p "$dir"
cd "$dir"
umask 077

newkey() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

make_ca() { # name
  newkey "$1.key"
  openssl req -x509 -new -key "$1.key" -sha256 -days 30 -subj "/CN=remfile test $1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -out "$1.pem" 2>/dev/null
}

# signed NAME CA SAN [START END]: a leaf for SAN signed by CA, valid for 30
# days from now or from START to END (YYYYMMDDHHMMSSZ).
signed() {
  local name=$1 ca=$2 san=$3 start=${4:-} end=${5:-}
  newkey "$name.key"
  openssl req -new -key "$name.key" -subj "/CN=${san#DNS:}" -out "$name.csr" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >"$name.ext"
  if [[ -z $start ]]; then
    openssl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -CAcreateserial -days 30 -sha256 \
      -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  else
    # x509 -req of OpenSSL 3.0 cannot date a certificate in the past; ca can.
    mkdir -p "ca-$name"
    : >"ca-$name/index.txt"
    cat >"ca-$name/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
dir = ca-$name
database = \$dir/index.txt
new_certs_dir = \$dir
serial = \$dir/serial
default_md = sha256
policy = any
copy_extensions = none
[any]
commonName = supplied
CNF
    echo 01 >"ca-$name/serial"
    openssl ca -batch -config "ca-$name/ca.cnf" -cert "$ca.pem" -keyfile "$ca.key" \
      -startdate "$start" -enddate "$end" -extfile "$name.ext" -in "$name.csr" -out "$name.pem" \
      -notext 2>/dev/null
    rm -rf "ca-$name"
  fi
  rm -f "$name.csr" "$name.ext"
}

pin_of() {
  printf 'sha256:%s\n' "$(openssl x509 -in "$1" -pubkey -noout | openssl pkey -pubin -outform der |
    openssl dgst -sha256 -r | cut -d' ' -f1)"
}

make_ca ca
make_ca otherca
signed good ca "DNS:localhost,IP:127.0.0.1,IP:::1"
signed wrongname ca "DNS:wrong.example"
signed partialwild ca "DNS:f*.rv.test"
signed wholewild ca "DNS:*.rv.test"
signed expired ca "DNS:localhost,IP:127.0.0.1" 20200101000000Z 20210101000000Z
signed unknownca otherca "DNS:localhost,IP:127.0.0.1"
newkey selfsigned.key
openssl req -x509 -new -key selfsigned.key -sha256 -days 30 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -out selfsigned.pem 2>/dev/null
pin_of selfsigned.pem >selfsigned.pin
pin_of good.pem >good.pin
rm -f otherca.key ./*.srl
chmod 644 ./*.pem ./*.pin
