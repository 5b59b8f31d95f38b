# The profile manager, and the bridge that activates profiles when the
# foreground application changes (kept apart so the engine needs no X11).
target_sources(zentrik_engine PRIVATE ProfileMgr/CProfileMgr.cpp)

add_library(zentrik_foreground STATIC ProfileMgr/ForegroundActivation.cpp)
target_link_libraries(zentrik_foreground PUBLIC zentrik_engine suite_desktop)
suite_library_includes(zentrik_foreground BASE . HEADERS ProfileMgr/ForegroundActivation.h)
