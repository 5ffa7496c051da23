# cmake -DRESIP_DIR=<repo>/resip -P CheckLayering.cmake
set(rules
  "rutil|resip/(stack|dum)/"
  "stack|resip/dum/"
  "rutil|orvn_rtc/|logging/|recon/|spdlog"
  "stack|orvn_rtc/|logging/|recon/|spdlog"
  "dum|orvn_rtc/|logging/|recon/|spdlog")
set(failures "")
foreach(rule IN LISTS rules)
  string(FIND "${rule}" "|" cut)
  string(SUBSTRING "${rule}" 0 ${cut} layer)
  math(EXPR from "${cut} + 1")
  string(SUBSTRING "${rule}" ${from} -1 forbidden)
  file(GLOB_RECURSE files ${RESIP_DIR}/${layer}/*.hxx ${RESIP_DIR}/${layer}/*.cxx)
  foreach(f IN LISTS files)
    file(STRINGS "${f}" hits REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${forbidden})")
    if(hits)
      list(APPEND failures "${f}: ${hits}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "wrong-way includes:\n${text}")
endif()
