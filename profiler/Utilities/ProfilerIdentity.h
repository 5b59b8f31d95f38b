#pragma once

// Names under which the profiler keeps its installed data and its settings.
inline constexpr char kProfilerProgramName[] = "HalvexZentrik";
inline constexpr char kProfilerBundleIdentifier[] = SUITE_ID_PREFIX ".HalvexZentrik";
