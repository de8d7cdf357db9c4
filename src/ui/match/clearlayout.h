#pragma once

class QLayout;

namespace lumo {

// Empties a layout, nested layouts included: every item is removed and
// deleted, every widget hidden and deleted later. Deferred, because the
// widget whose signal asked for the rebuild is among them.
void clearLayout(QLayout* layout);

} // namespace lumo
