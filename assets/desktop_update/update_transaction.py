#!/usr/bin/env python3
"""A helper of the desktop update's apply step. Installing an update is not part of this build,
and the apply step shipped with it calls no helper."""
import sys

sys.exit("Установка обновлений не входит в эту сборку")
