#!/usr/bin/python3
"""Independent model of the key vault for the tests.

Reads one JSON request on standard input and answers one JSON object. The
machine facts come in the request (serial text, MAC list text, interface
count, /proc/cpuinfo text); the processor is read with the CPUID
instruction by the program named as the first argument (vault_cpuid.c),
never through a kernel device, which may answer otherwise. Digests are
hashlib's BLAKE2b, the box is PyNaCl's SecretBox.

Requests ("op"):
  digests  -> serial16, serial24, mac16, cpu16, legacy16, key, legacy_key
              (hex), and digest lengths 15 and 65 refused by hashlib
  seal     -> "vault": hex of the 512 sealed bytes of "content" (hex)
              under the "key" named "current" or "legacy"
  open     -> "key": "current", "legacy" or "none" for "vault" (hex), and
              "sha256" of the content it holds
"""
import hashlib
import json
import struct
import subprocess
import sys

import nacl.exceptions
import nacl.secret


def b2(data, n):
    return hashlib.blake2b(data, digest_size=n).digest()


def cpuid_leaves():
    """The leaves that the CPUID program printed: leaf -> its 16 bytes."""
    text = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    leaves = {}
    for line in text.splitlines():
        words = [int(w, 16) for w in line.split()]
        leaves[words[0]] = struct.pack("<4I", *words[1:])
    return leaves


def cpu_part():
    leaves = cpuid_leaves()
    eax = struct.unpack("<I", leaves[1][:4])[0]
    brand = b"".join(leaves[leaf] for leaf in (0x80000002, 0x80000003, 0x80000004))
    brand = brand.split(b"\0", 1)[0]
    return struct.pack("<I", eax) + brand


def legacy_part(cpuinfo):
    kept = [
        line
        for line in cpuinfo.splitlines(keepends=True)
        if "cpu MHz\t\t:" not in line and "bogomips\t:" not in line
    ]
    return "".join(kept).encode()


def macs(text, count):
    lines = text.split("\n")[:count]
    return b"".join(bytes.fromhex(line) for line in lines)


def derive(req):
    serial = req["serial"].encode()
    sd16 = b2(serial, 16)
    md16 = b2(macs(req["macs"], req["count"]), 16)
    cpu16 = b2(cpu_part(), 16)
    lcpu16 = b2(legacy_part(req["cpuinfo"]), 16)
    return {
        "serial16": sd16,
        "serial24": b2(serial, 24),
        "mac16": md16,
        "cpu16": cpu16,
        "legacy16": lcpu16,
        "key": b2(sd16 + md16 + cpu16, 32),
        "legacy_key": b2(sd16 + md16 + lcpu16, 32),
    }


def refused(n):
    try:
        hashlib.blake2b(b"", digest_size=n)
    except ValueError:
        return True
    return False


def main():
    req = json.load(sys.stdin)
    d = derive(req)
    nonce = d["serial24"]
    out = {}
    if req["op"] == "digests":
        out = {k: v.hex() for k, v in d.items()}
        out["refused"] = [refused(15), refused(65)]
    elif req["op"] == "seal":
        key = d["key"] if req["key"] == "current" else d["legacy_key"]
        box = nacl.secret.SecretBox(key).encrypt(bytes.fromhex(req["content"]), nonce)
        out["vault"] = box.ciphertext.hex()
    elif req["op"] == "open":
        out["key"] = "none"
        for name in ("current", "legacy"):
            key = d["key"] if name == "current" else d["legacy_key"]
            try:
                content = nacl.secret.SecretBox(key).decrypt(bytes.fromhex(req["vault"]), nonce)
            except nacl.exceptions.CryptoError:
                continue
            out = {"key": name, "sha256": hashlib.sha256(content).hexdigest()}
            break
    json.dump(out, sys.stdout)


main()
