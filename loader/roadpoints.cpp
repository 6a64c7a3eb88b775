/*
 * Defines the hook that RoadPoint calls; null makes every road point a no-op.
 */
#include "loader/roadpoints.h"

void (*RoadPointHook)(TRoadPoint Point) = nullptr;
