# A reader test's fixture: the committed images, unpacked fresh into the build
# tree. Needs no root and no tool beyond CMake itself.
#   cmake -DARCHIVE=<images.tar.xz> -DDEST=<folder> -P unpack-images.cmake
if(NOT EXISTS "${ARCHIVE}")
  message(FATAL_ERROR "no committed images at ${ARCHIVE}")
endif()
file(REMOVE_RECURSE "${DEST}")
file(MAKE_DIRECTORY "${DEST}")
file(ARCHIVE_EXTRACT INPUT "${ARCHIVE}" DESTINATION "${DEST}")
