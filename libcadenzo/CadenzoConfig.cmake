# SPDX-License-Identifier: MIT
# find_package(Cadenzo): the imported target Cadenzo::cadenzo (libcadenzo and its header).
include("${CMAKE_CURRENT_LIST_DIR}/CadenzoTargets.cmake")
