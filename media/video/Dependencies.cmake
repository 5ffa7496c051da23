# The pixel loops of the frame conversion gain much from vectorisation, which
# -O2 leaves out.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/I420Buffer.cpp
  PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Release,RelWithDebInfo>:-O3>")
