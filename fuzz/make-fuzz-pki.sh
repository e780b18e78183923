#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Adds to a test PKI of tests/verify/make-test-pki.sh (run first, into the same OUTDIR) the
# certificates and messages the verify harness's seeds need beyond the table's forms. Fictional,
# for fuzzing only, like the rest of that PKI.
#
#   make-fuzz-pki.sh OUTDIR
#
# fuzz-long-subject.der   a subject of over 1000 bytes of two-byte UTF-8 characters
# fuzz-old.der            valid 1960 to 1969, before the epoch (fuzz-future.der: from 2040)
# fuzz-k256.der           an EC key on secp256k1, a curve the check does not take
# fuzz-sha1.der           a certificate signed with SHA-1 (fuzz-sha512.der: with SHA-512)
# fuzz-pss-restricted.der an RSA-PSS key restricted to SHA-256 (sig-fuzz-pss-restricted.bin)
# fuzz-no-subject.der     an empty subject
# sig-fuzz-cms-two.bin    CMS SignedData with two signers
# sig-fuzz-cms-sha3.bin   CMS SignedData with a digest the check does not cover (SHA3-256)
# sig-fuzz-cms-data.bin   a CMS message that is no SignedData
# sig-fuzz-cms-sha224.bin CMS SignedData with SHA-224; sig-fuzz-cms-dsa.bin by a DSA signer
set -euo pipefail
out=${1:?usage: make-fuzz-pki.sh OUTDIR}
cd "$out"

quiet() { "$@" > /dev/null 2>&1 || { echo "make-fuzz-pki: failed: $*" >&2; "$@"; exit 1; }; }

issue() {  # NAME KEY SUBJECT START END MD
  quiet openssl req -new -utf8 -key "$2.key" -out "$1.csr" -subj "$3"
  quiet openssl ca -batch -utf8 -preserveDN -config ca.cnf -cert root.pem -keyfile root.key \
    -in "$1.csr" -out "$1.pem" -extensions signer -startdate "$4" -enddate "$5" -md "$6" -notext
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
  rm -f "$1.csr"
}

part=$(printf 'Ä%.0s' $(seq 60))
long="/C=EK"
for i in 1 2 3 4 5 6 7 8 9; do long="$long/OU=$part"; done
issue fuzz-long-subject rsa2048 "$long/CN=Fictional Long Subject (TEST ONLY)" \
  20250101000000Z 20450101000000Z sha256
issue fuzz-old rsa2048 "/CN=Fictional Old Authority (TEST ONLY)" 19600101123456Z \
  19690101000000Z sha256
issue fuzz-future rsa2048 "/CN=Fictional Future Authority (TEST ONLY)" 20400101000000Z \
  20450101000000Z sha256
quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp256k1 -out fuzz-k256.key
issue fuzz-k256 fuzz-k256 "/CN=Fictional Other Curve (TEST ONLY)" 20250101000000Z \
  20450101000000Z sha256
issue fuzz-sha1 rsa2048 "/CN=Fictional SHA-1 Authority (TEST ONLY)" 20250101000000Z \
  20450101000000Z sha1
issue fuzz-sha512 rsa2048 "/CN=Fictional SHA-512 Authority (TEST ONLY)" 20250101000000Z \
  20450101000000Z sha512
quiet openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 \
  -pkeyopt rsa_pss_keygen_md:sha256 -pkeyopt rsa_pss_keygen_mgf1_md:sha256 \
  -pkeyopt rsa_pss_keygen_saltlen:32 -out fuzz-pss-restricted.key
issue fuzz-pss-restricted fuzz-pss-restricted "/CN=Fictional Restricted PSS (TEST ONLY)" \
  20250101000000Z 20450101000000Z sha256
quiet openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 \
  -sign fuzz-pss-restricted.key -out sig-fuzz-pss-restricted.bin data.bin
quiet openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out fuzz-dsa.param
quiet openssl genpkey -paramfile fuzz-dsa.param -out fuzz-dsa.key
issue fuzz-dsa fuzz-dsa "/CN=Fictional DSA Authority (TEST ONLY)" 20250101000000Z \
  20450101000000Z sha256
quiet openssl cms -sign -binary -in data.bin -signer fuzz-dsa.pem -inkey fuzz-dsa.key -md sha256 \
  -outform DER -out sig-fuzz-cms-dsa.bin
quiet openssl cms -sign -binary -in data.bin -signer rsa2048.pem -inkey rsa2048.key -md sha224 \
  -outform DER -out sig-fuzz-cms-sha224.bin
quiet openssl req -x509 -new -key rsa2048.key -subj "/" -days 3650 -outform DER \
  -out fuzz-no-subject.der
quiet openssl cms -sign -binary -in data.bin -signer rsa2048.pem -inkey rsa2048.key \
  -signer ec384.pem -inkey ec384.key -md sha256 -outform DER -out sig-fuzz-cms-two.bin
quiet openssl cms -sign -binary -in data.bin -signer rsa2048.pem -inkey rsa2048.key -md sha3-256 \
  -outform DER -out sig-fuzz-cms-sha3.bin
quiet openssl cms -data_create -binary -in data.bin -outform DER -out sig-fuzz-cms-data.bin
echo "make-fuzz-pki: additions in $out"
