#pragma once

class QCoreApplication;

namespace lumo {

// Installs Qt's own Chinese (zh_CN) translations, so standard buttons and
// dialogs ("OK", "Cancel", the file dialogs) speak the program's language
// whatever the system locale. Looks beside the executable first (a deployed
// copy ships them there), then in Qt's translations folder. False when none
// was found; the program then runs with Qt's English texts.
bool installQtTranslations(QCoreApplication& app);

} // namespace lumo
