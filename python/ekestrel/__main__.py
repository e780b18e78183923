"""``python -m ekestrel``: see :mod:`ekestrel._cli`."""

from ._cli import main

main()
