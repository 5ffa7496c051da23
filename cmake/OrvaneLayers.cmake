# The layers of our folders and what each may include, lowest first:
# "<folder>|<folders it may include besides itself>|<third-party prefixes it may not include>".
# Calls go down only: rutil < stack < dum < recon < module, with platform,
# logging and orvn_rtc at the bottom. The media engine knows nothing of ours
# outside media/; video/ draws frames of media/ through the platform layer and
# logs through logging/; the SDP and stack
# extension folders build on rutil and the stack alone.
set(ORVANE_LAYERS
  "platform||"
  "logging|platform|"
  "orvn_rtc|logging platform|"
  "resip/rutil|platform|spdlog"
  "resip/stack|resip/rutil platform|spdlog"
  "resip/dum|resip/stack resip/rutil platform|spdlog"
  "sdp|resip/stack resip/rutil|spdlog"
  "stackext|resip/stack resip/rutil|spdlog"
  "media||"
  "video|media logging platform|"
  "recon|sdp stackext resip/dum resip/stack resip/rutil media video logging orvn_rtc platform|"
  "module|recon sdp stackext resip/dum resip/stack resip/rutil media video logging orvn_rtc platform include|"
  "examples|include|")

# Gives `target` the include root of its own folder only ("#include
# "<folder>/X.h"" resolves for it); the roots of the layers below come with
# the libraries it links, so an include of a folder it does not build on
# cannot compile.
function(orvane_include_root target folder)
  string(REPLACE "/" "_" name "${folder}")
  set(root ${PROJECT_BINARY_DIR}/include-roots/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()
