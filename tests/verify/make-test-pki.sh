#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds a fictional test PKI with the openssl command line, and signatures of every supported
# form over one piece of registration data, for the tests of eKestrelVerify. Nothing here is
# real: every name says it is fictional and for testing only, and the keys exist only in OUTDIR.
#
#   make-test-pki.sh OUTDIR
#
# OUTDIR/root.pem           the fictional root (the trust anchor of the tests)
# OUTDIR/other-root.pem     a second, unrelated fictional root
# OUTDIR/<key>.der          the issuing authority's certificates (DER), issued by the root, as a
#                           card's C-file holds them: rsa2048, another (a second RSA key), rsa1024,
#                           rsapss (a PSS-marked key), ec256, ec384, ec521, ec256-sha384 (its
#                           certificate signed with SHA-384), expired (valid 2020 to 2021), and
#                           other (issued by other-root), deep (issued by an intermediate
#                           authority, OUTDIR/intermediate.pem); <key>.key their keys
# OUTDIR/anchors/           root.pem and intermediate.pem, a folder of trust anchors
# OUTDIR/data.bin           the signed registration data
# OUTDIR/sig-<name>.bin     the E-files, see the list below
#
# Certificates of the signer policy, of odd anchors and of odd encodings (all with the key of
# rsa2048 unless named otherwise): ca-signer (a CA certificate), encipher-signer (key usage
# keyEncipherment only), nonrep-signer (nonRepudiation only), rsa512 and ec192 (keys too small);
# nobc-intermediate and nobc-root (authorities without basicConstraints but with keyCertSign)
# with under-nobc-intermediate and under-nobc-root; pathlen0 (pathLen 0) issuing subca issuing
# under-subca, both authorities in subca-anchors/; old-intermediate (2020 to 2021) and
# future-intermediate (2040 to 2060) with under-old and under-future; aia-leaf (issued by the
# intermediate, its AIA at http://127.0.0.1:PORT/intermediate.der with PORT in aia-port.txt),
# aia-intermediate (issued by the root, the same AIA) with under-aia-intermediate;
# rsa-zero-lead (rsa2048 with a zero byte too many in front of its modulus); root.der, and
# root-trailing.der with one byte after it.
set -euo pipefail

out=${1:?usage: make-test-pki.sh OUTDIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"
rm -rf ca && mkdir -p ca/issued
touch ca/index.txt
echo 1000 > ca/serial

subject() { echo "/C=EK/O=Fictional Registration Authority (TEST ONLY)/CN=$1"; }

cat > ca.cnf <<'EOF'
[ca]
default_ca = test
[test]
dir = ca
database = ca/index.txt
new_certs_dir = ca/issued
serial = ca/serial
policy = anything
unique_subject = no
copy_extensions = none
[anything]
C = optional
O = optional
CN = supplied
[authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[encipher_signer]
basicConstraints = critical, CA:false
keyUsage = critical, keyEncipherment
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[nonrep_signer]
basicConstraints = critical, CA:false
keyUsage = critical, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[nobc_authority]
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[nobc_root]
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[pathlen0_authority]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
# A port for the AIA URLs; the test that serves them binds 127.0.0.1 there.
aia_port=$((20000 + RANDOM % 30000))
echo "$aia_port" > aia-port.txt
cat >> ca.cnf <<EOF
[aia_signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = caIssuers;URI:http://127.0.0.1:$aia_port/intermediate.der
[aia_authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
authorityInfoAccess = caIssuers;URI:http://127.0.0.1:$aia_port/root.der
EOF

quiet() { "$@" > /dev/null 2>&1 || { echo "make-test-pki: failed: $*" >&2; "$@"; exit 1; }; }

root_ca() {  # NAME CN
  quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 7300 \
    -sha256 -subj "$(subject "$2")" -addext "basicConstraints=critical,CA:true" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
}

# issue NAME ISSUER EXTENSIONS START END [MD]: a certificate for NAME.key, DER in NAME.der
issue() {
  quiet openssl req -new -key "$1.key" -out "$1.csr" \
    -subj "$(subject "Fictional Issuing Authority $1 (TEST ONLY)")"
  quiet openssl ca -batch -config ca.cnf -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" \
    -out "$1.pem" -extensions "$3" -startdate "$4" -enddate "$5" -md "${6:-sha256}" -notext
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
}

readonly start=20250101000000Z end=20450101000000Z

root_ca root "Fictional Test Root CA (TEST ONLY)"
root_ca other-root "Other Fictional Test Root CA (TEST ONLY)"
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out intermediate.key
quiet openssl req -new -key intermediate.key -out intermediate.csr \
  -subj "$(subject "Fictional Intermediate Authority (TEST ONLY)")"
quiet openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in intermediate.csr \
  -out intermediate.pem -extensions authority -startdate "$start" -enddate "$end" -md sha256 -notext
mkdir -p anchors
cp root.pem intermediate.pem anchors/

quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa2048.key
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa1024.key
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out another.key
quiet openssl genpkey -algorithm RSA-PSS -pkeyopt rsa_keygen_bits:2048 -out rsapss.key
quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec256.key
quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec384.key
quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-521 -out ec521.key
quiet openssl genpkey -algorithm ED25519 -out ed25519.key
cp ec256.key ec256-sha384.key
cp rsa2048.key expired.key
cp rsa2048.key other.key

for key in rsa2048 another rsa1024 rsapss ec256 ec384 ec521 ed25519; do
  issue "$key" root signer "$start" "$end"
done
issue ec256-sha384 root signer "$start" "$end" sha384
issue expired root signer 20200101000000Z 20210101000000Z
cp rsa2048.key deep.key
issue deep intermediate signer "$start" "$end"
issue other other-root signer "$start" "$end"

# authority NAME ISSUER EXTENSIONS START END: a new key and a certificate for it
authority() {
  quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1.key"
  issue "$@"
}
# signer NAME ISSUER [EXTENSIONS]: a certificate for the key of rsa2048
signer() {
  cp rsa2048.key "$1.key"
  issue "$1" "$2" "${3:-signer}" "$start" "$end"
}
signer ca-signer root authority
signer encipher-signer root encipher_signer
signer nonrep-signer root nonrep_signer
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out rsa512.key
quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-192 -out ec192.key
issue rsa512 root signer "$start" "$end"
issue ec192 root signer "$start" "$end"
authority nobc-intermediate root nobc_authority "$start" "$end"
signer under-nobc-intermediate nobc-intermediate
quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out nobc-root.key
quiet openssl req -new -key nobc-root.key -out nobc-root.csr \
  -subj "$(subject "Fictional Root without basicConstraints (TEST ONLY)")"
quiet openssl x509 -req -in nobc-root.csr -signkey nobc-root.key -days 7300 -sha256 \
  -extfile ca.cnf -extensions nobc_root -out nobc-root.pem
signer under-nobc-root nobc-root
authority pathlen0 root pathlen0_authority "$start" "$end"
authority subca pathlen0 authority "$start" "$end"
signer under-subca subca
mkdir -p subca-anchors
cp pathlen0.pem subca.pem subca-anchors/
authority old-intermediate root authority 20200101000000Z 20210101000000Z
signer under-old old-intermediate
authority future-intermediate root authority 20400101000000Z 20600101000000Z
signer under-future future-intermediate
signer aia-leaf intermediate aia_signer
authority aia-intermediate root aia_authority "$start" "$end"
signer under-aia-intermediate aia-intermediate
openssl x509 -in intermediate.pem -outform DER -out intermediate.der
openssl x509 -in root.pem -outform DER -out root.der
{ cat root.der; printf '\x00'; } > root-trailing.der
python3 "$here/odd-der.py" modulus-zero rsa2048.der root.key rsa-zero-lead.der
# The public key of rsa2048 alone, so that a test can find it inside the certificate.
openssl pkey -in rsa2048.key -pubout -outform DER -out rsa2048-spki.der 2>/dev/null

# The registration data: a header object and a small data template, as sdReadRegistration
# delivers them.
printf '\x78\x12\x4f\x10\xa0\x00\x00\x00\x77\x01\x08\x00\x07\x00\x00\xfe\x00\x00\xad\xf2' > data.bin
printf '\x71\x0c\x81\x0aEK-TE 4711' >> data.bin

sign() {  # NAME KEY DIGEST [SIGOPT...]
  local name=$1 key=$2 digest=$3
  shift 3
  local options=()
  for option in "$@"; do options+=(-sigopt "$option"); done
  quiet openssl dgst "-$digest" "${options[@]}" -sign "$key.key" -out "sig-$name.bin" data.bin
}

# ECDSA's DER signature as r || s, each as long as the curve's order.
raw_ecdsa() {  # DERFILE BYTES OUT
  local numbers
  numbers=$(openssl asn1parse -inform DER -in "$1" | sed -n 's/.*INTEGER *://p')
  : > "$3"
  for number in $numbers; do
    printf '%0*s' $(($2 * 2)) "$number" | tr ' ' 0 | xxd -r -p >> "$3"
  done
}

# One data object around a signature: TAG and a length in the shortest form.
wrap() {  # TAGHEX IN OUT
  local length
  length=$(stat -c %s "$2")
  {
    printf '%s' "$1" | xxd -r -p
    if [ "$length" -lt 128 ]; then printf '%02x' "$length" | xxd -r -p
    elif [ "$length" -lt 256 ]; then printf '81%02x' "$length" | xxd -r -p
    else printf '82%04x' "$length" | xxd -r -p; fi
    cat "$2"
  } > "$3"
}

for digest in sha1 sha224 sha256 sha384 sha512; do sign "pkcs1-$digest" rsa2048 "$digest"; done
sign pss-sha256 rsa2048 sha256 rsa_padding_mode:pss rsa_pss_saltlen:32
sign pss-sha512-salt0 rsa2048 sha512 rsa_padding_mode:pss rsa_pss_saltlen:0
sign pss-sha384-saltmax rsa2048 sha384 rsa_padding_mode:pss rsa_pss_saltlen:max
sign pss-key rsapss sha256 rsa_padding_mode:pss rsa_pss_saltlen:32
sign rsa1024 rsa1024 sha256
sign ecdsa256-der ec256 sha256
sign ecdsa384-der ec384 sha384
sign ecdsa521-der ec521 sha512
sign ecdsa256-sha384-der ec256-sha384 sha384
raw_ecdsa sig-ecdsa256-der.bin 32 sig-ecdsa256-raw.bin
raw_ecdsa sig-ecdsa521-der.bin 66 sig-ecdsa521-raw.bin
wrap 5F37 sig-pkcs1-sha256.bin sig-tlv-pkcs1.bin
wrap 04 sig-ecdsa384-der.bin sig-tlv-ecdsa.bin
quiet openssl cms -sign -binary -in data.bin -signer rsa2048.pem -inkey rsa2048.key -md sha256 \
  -outform DER -out sig-cms-rsa.bin
quiet openssl cms -sign -binary -in data.bin -signer ec384.pem -inkey ec384.key -md sha384 \
  -noattr -nocerts -outform DER -out sig-cms-ecdsa.bin
quiet openssl cms -sign -binary -nodetach -in data.bin -signer rsa2048.pem -inkey rsa2048.key \
  -md sha256 -outform DER -out sig-cms-attached.bin
quiet openssl pkeyutl -sign -inkey ed25519.key -rawin -in data.bin -out sig-ed25519.bin
quiet openssl cms -sign -binary -in data.bin -signer rsa2048.pem -inkey rsa2048.key -md sha256 \
  -keyopt rsa_padding_mode:pss -nocerts -outform DER -out sig-cms-pss.bin
quiet openssl cms -sign -binary -in data.bin -signer rsa2048.pem -inkey rsa2048.key -md sha256 \
  -signer ec384.pem -inkey ec384.key -nocerts -outform DER -out sig-cms-two-signers.bin
# A ContentInfo of type id-data with an empty OCTET STRING: CMS, but no signature.
printf '\x30\x0f\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01\xa0\x02\x04\x00' > sig-cms-id-data.bin
sign rsa512 rsa512 sha256
sign ecdsa192 ec192 sha256
for odd in nonminimal longform; do
  python3 "$here/odd-der.py" "ecdsa-$odd" sig-ecdsa256-der.bin "sig-ecdsa256-$odd.bin"
done
# A negative r needs a signature whose r has its top bit set: about every second one.
rm -f sig-ecdsa256-negative.bin
for _ in $(seq 64); do
  sign ecdsa256-high ec256 sha256
  if python3 "$here/odd-der.py" ecdsa-negative sig-ecdsa256-high.bin sig-ecdsa256-negative.bin; then
    break
  fi
done
[ -f sig-ecdsa256-negative.bin ] || { echo "make-test-pki: no ECDSA signature with a high r" >&2; exit 1; }
rm -f ./*.csr
echo "make-test-pki: test PKI in $out"
