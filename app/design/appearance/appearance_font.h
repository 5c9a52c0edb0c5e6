#pragma once

namespace brevanta {

// Makes the family CourseSans, in which the screens are set, available: it is Debian's Inter
// (package fonts-inter), loaded from its files and put in for the name. Without those files the
// toolkit's default font stands in. Call once, after the application object exists.
void loadCourseSans();

} // namespace brevanta
