#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""steady_package_id.py -- makes the page's loader the same for the same build.

    steady_package_id.py pluviota.js pluviota.data

emcc names the packed files with a random UUID each time it links, so two
builds of one commit would differ in pluviota.js (and with it in the page's
build id). The UUID only keys a cache the page does not use; it is replaced
here by one made from the packed files' own digest.
"""
import hashlib
import re
import sys
import uuid


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: steady_package_id.py LOADER.js PACKAGE.data")
    loader, package = sys.argv[1:]
    with open(package, "rb") as f:
        steady = str(uuid.UUID(bytes=hashlib.sha256(f.read()).digest()[:16], version=4))
    with open(loader, encoding="utf-8") as f:
        text = f.read()
    text, count = re.subn(r'"package_uuid":\s*"[0-9a-f-]{36}"', '"package_uuid":"%s"' % steady, text)
    if count != 1:
        sys.exit(f"steady_package_id: {loader}: expected one package_uuid, found {count}")
    with open(loader, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
