# Build step: fails unless every web library the asset bundle copies is in
# web/node_modules and Node.js can run the bundler; then touches STAMP.
#
#   cmake -DNODE_PROGRAM=... -DREQUIRED=a;b;... -DSTAMP=file -P CheckWebModules.cmake
set(missing)
foreach(file ${REQUIRED})
  if(NOT EXISTS ${file})
    list(APPEND missing ${file})
  endif()
endforeach()
if(NOT NODE_PROGRAM OR NOT EXISTS "${NODE_PROGRAM}")
  list(APPEND missing "node (Node.js)")
endif()
if(missing)
  list(GET missing 0 first)
  list(LENGTH missing count)
  message(FATAL_ERROR
    "The web libraries are not installed (${count} missing, first: ${first}), so the "
    "dashboard would be built without jQuery, Bootstrap, its icons or its own script (esbuild). Run `make deps` "
    "(scripts/install-deps.sh) in the source folder, then build again.")
endif()
file(TOUCH ${STAMP})
