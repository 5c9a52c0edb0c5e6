#pragma once

namespace brevanta {

class KelvaroController;
class NativeTurnGuard;

// Points the controller's pending-turn hooks at the journal, which must outlive the controller:
// a turn is begun before it is sent, bound to its id, and completed when the agent ends it.
void wireNativeTurnHooks(KelvaroController &controller, NativeTurnGuard &guard);

} // namespace brevanta
