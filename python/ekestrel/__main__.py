# SPDX-License-Identifier: Apache-2.0
"""``python -m ekestrel``: see :mod:`ekestrel._cli`."""

from ._cli import main

main()
