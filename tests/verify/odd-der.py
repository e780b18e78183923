#!/usr/bin/env python3
"""Encodings that the platforms' parsers might read differently, made from the test PKI's own
# SPDX-License-Identifier: Apache-2.0
files for make-test-pki.sh: a certificate whose RSA modulus has a zero byte too many in front
(re-signed by the issuer, so only the encoding is odd), and ECDSA signatures in BER that is not
DER.

  odd-der.py modulus-zero CERT.der ISSUER.key OUT.der
  odd-der.py ecdsa-nonminimal SIG.der OUT     (a zero in front of r)
  odd-der.py ecdsa-negative SIG.der OUT       (r without the zero that keeps it positive;
                                               exits 3 when r needs none)
  odd-der.py ecdsa-longform SIG.der OUT       (the SEQUENCE's length in the long form)
"""
import subprocess
import sys


def read_object(data, offset):
    """(tag, header length, value length) of the DER object at offset."""
    tag = data[offset]
    first = data[offset + 1]
    if first < 0x80:
        return tag, 2, first
    count = first & 0x7F
    length = int.from_bytes(data[offset + 2:offset + 2 + count], "big")
    return tag, 2 + count, length


def children(data):
    """The DER objects inside a constructed value, as whole byte strings."""
    items, offset = [], 0
    while offset < len(data):
        _, header, length = read_object(data, offset)
        items.append(data[offset:offset + header + length])
        offset += header + length
    return items


def value_of(obj):
    _, header, length = read_object(obj, 0)
    return obj[header:header + length]


def encode(tag, value):
    if len(value) < 0x80:
        return bytes([tag, len(value)]) + value
    size = (len(value).bit_length() + 7) // 8
    return bytes([tag, 0x80 | size]) + len(value).to_bytes(size, "big") + value


def modulus_zero(certificate_path, issuer_key, out_path):
    certificate = open(certificate_path, "rb").read()
    tbs, algorithm, _ = children(value_of(certificate))
    fields = children(value_of(tbs))
    # version, serial, signature, issuer, validity, subject, subjectPublicKeyInfo, extensions
    spki_index = 6 if fields[0][0] == 0xA0 else 5
    key_algorithm, bit_string = children(value_of(fields[spki_index]))
    rsa_key = value_of(bit_string)[1:]
    modulus, exponent = children(value_of(rsa_key))
    odd_modulus = encode(0x02, b"\x00" + value_of(modulus))
    odd_key = encode(0x30, odd_modulus + exponent)
    fields[spki_index] = encode(0x30, key_algorithm + encode(0x03, b"\x00" + odd_key))
    odd_tbs = encode(0x30, b"".join(fields))
    signature = subprocess.run(["openssl", "dgst", "-sha256", "-sign", issuer_key],
                               input=odd_tbs, capture_output=True, check=True).stdout
    odd = encode(0x30, odd_tbs + algorithm + encode(0x03, b"\x00" + signature))
    open(out_path, "wb").write(odd)


def ecdsa(kind, signature_path, out_path):
    signature = open(signature_path, "rb").read()
    r, s = children(value_of(signature))
    r_value = value_of(r)
    if kind == "ecdsa-nonminimal":
        body = encode(0x02, b"\x00" + r_value) + s
    elif kind == "ecdsa-negative":
        if r_value[0] != 0:
            sys.exit(3)
        body = encode(0x02, r_value[1:]) + s
    else:
        body = r + s
    if kind == "ecdsa-longform":
        odd = bytes([0x30, 0x81, len(body)]) + body
    else:
        odd = encode(0x30, body)
    open(out_path, "wb").write(odd)


def main():
    kind = sys.argv[1]
    if kind == "modulus-zero":
        modulus_zero(*sys.argv[2:5])
    else:
        ecdsa(kind, *sys.argv[2:4])


if __name__ == "__main__":
    main()
