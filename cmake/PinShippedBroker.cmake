# Run by the build after keystead links: ships the broker among brevanta's assets and pins
# its SHA-256 into the application, so the two always describe the same file.
#   -DBROKER=<built keystead> -DASSET=<shipped copy> -DSOURCE=<generated .cpp>
file(SHA256 "${BROKER}" digest)
get_filename_component(asset_dir "${ASSET}" DIRECTORY)
file(MAKE_DIRECTORY "${asset_dir}")
file(COPY_FILE "${BROKER}" "${ASSET}" ONLY_IF_DIFFERENT)
file(CHMOD "${ASSET}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
set(text "// Written by the build from the keystead it ships; do not edit.
#include \"app/trust/shipped_broker.h\"

namespace brevanta {

QString pinnedBrokerDigest()
{
    return QStringLiteral(\"${digest}\");
}

} // namespace brevanta
")
# Rewritten only when the digest changed, so an unchanged broker rebuilds nothing.
set(current "")
if(EXISTS "${SOURCE}")
  file(READ "${SOURCE}" current)
endif()
if(NOT current STREQUAL text)
  file(WRITE "${SOURCE}" "${text}")
endif()
