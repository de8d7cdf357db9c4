#pragma once

// The building blocks of the radar rule editors. Widgets are not bound to the
// rule while the user edits: each editing widget appends a collector that
// writes its key into a copy of the rule when the owner saves, so a
// cancelled dialog leaves the rule untouched.

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace lumo::ruleedit {

using Collector = std::function<void(QVariantMap&)>;
using Collectors = std::vector<Collector>;
using CardFactory = std::function<QWidget*(const QVariantMap& entry, Collectors& collectors, int index,
                                           std::function<void()> remove)>;
// (stored value, label) in display order.
using Option = std::pair<QString, QString>;
using Options = QList<Option>;

const Options& dispOptions();
const Options& roundUnitOptions();
const Options& roundModeOptions();
const Options& soundOptions();
// 61 quarter-goal steps; values are step counts or goal amounts.
Options lineStepOptions(bool stepCount);
// "scope" ids and labels, in id order.
const Options& scopeOptions();

// A framed box holding one labelled setting; `layout` receives its row layout.
QFrame* makeCell(double width, QHBoxLayout** layout);
QLabel* cellLabel(const QString& text);
QDoubleSpinBox* numSpin(double width, double min, double max, int decimals);
QSpinBox* intSpin(double width, int min, int max);
QComboBox* comboOf(const Options& options, const QString& current);
// Books of the store's list; a stored book the list lacks (not yet sent, or
// closed) stays as an item of its own, so saving keeps it.
QComboBox* bookCombo(const QStringList& books, const QString& current, bool placeholder);
// The book a combo item stands for (its data), never its decorated text.
QString comboValue(const QComboBox* combo);

// One row of a rule card's table of rows.
struct RowDef
{
    enum class Kind {
        Bool,   // check box; `absent` is its default
        Select, // combo of `options`, stored as text
        Number, // spin box, stored as double
        Steps,  // combo of line steps (`stepCount` picks the mode), stored as text
        Book,   // book combo, stored as text; `placeholder` offers "请选择"
        Types,  // market type picker
        Ranges, // kick-off range boxes
    };
    // When a row is shown, decided from the entry as the card was built.
    enum class When { Always, Legacy, NotLegacy, ThreeBooks, PercentRebate, RatioRebate };

    Kind kind = Kind::Bool;
    QString key;
    QString label;
    double min = 0;
    double max = 0;
    int decimals = 0;
    double width = 155; // combo width, spin width for numbers
    bool absent = false;
    bool stepCount = false;
    bool placeholder = false;
    Options options;
    When when = When::Always;
};

// The row factory: rows go into `layout`, read their initial value from
// `rule` and append one collector each.
struct CF
{
    QLayout* layout = nullptr;
    Collectors* collectors = nullptr;
    const QVariantMap* rule = nullptr;

    QComboBox* selRow(const QString& key, const QString& label, const Options& options, double width) const;
    QCheckBox* boolRow(const QString& key, const QString& label, bool byDefault) const;
    QDoubleSpinBox* numRow(const QString& key, const QString& label, double min, double max, int decimals,
                           double width) const;
    QComboBox* stepRow(const QString& key, const QString& label, bool stepCount) const;
    // A row of the table; book rows read `books`, type rows `kind`.
    void row(const RowDef& def, const QString& kind, const QStringList& books) const;
};

// A cell of several labelled editors in a row, read from a table.
struct Piece
{
    enum class Kind {
        Text,    // a label; `text` is shown, `stretch` given
        Spin,    // number spin, stored as double (as int with `asInt`)
        IntSpin, // whole-number spin, stored as int
        Check,   // check box without text, stored as bool
        Combo,   // combo of `options`, stored as text, expanding
        Stretch,
    };
    Kind kind = Kind::Text;
    QString key;  // the editors' key
    QString text; // the label's text
    double width = 0;
    double min = 0;
    double max = 0;
    int decimals = 0;
    double absent = 0; // shown while the rule lacks the key (1 ticks a box)
    bool asInt = false;
    int stretch = 0;
    QString tip;
    Options options;
};

struct CellDef
{
    double width = 330;
    QList<Piece> pieces;
};

// Pieces of a cell table.
Piece textPiece(const QString& text, int stretch = 0, const QString& tip = QString());
Piece spinPiece(const QString& key, double width, double min, double max, int decimals, double absent = 0);
Piece checkPiece(const QString& key, bool byDefault = false);

// Builds the cell and one collector per editor, in piece order; `editors`
// (may be null) receives each editor by key for cards that follow them.
QFrame* buildCell(const CellDef& def, const QVariantMap& rule, Collectors& collectors,
                  QHash<QString, QWidget*>* editors = nullptr);

// Kick-off ranges as four check boxes; saves a sorted list.
QWidget* rangesCell(const QVariantMap& rule, Collectors& collectors);
// A button that opens the market type picker of the kind; an empty `current`
// means every type the kind offers.
QPushButton* typesEditor(const QString& kind, const QStringList& current, Collectors& collectors);
// "类型" with the types button, in a cell of its own.
QWidget* typesCell(const QString& kind, const QVariantMap& rule, Collectors& collectors, double width = 330);

// A list of rule cards with add and delete. Every add and delete first copies
// each card's state into the list, so edits in other cards survive.
class RuleListEditor : public QWidget
{
public:
    RuleListEditor(QBoxLayout* parentLayout, QVariantList entries, CardFactory makeCard,
                   std::function<QVariantMap()> newRule, const QString& addLabel, int minCount);
    ~RuleListEditor() override;
    RuleListEditor(const RuleListEditor&) = delete;
    RuleListEditor& operator=(const RuleListEditor&) = delete;

    // Writes the on-screen state of every card into the list.
    void sync();
    const QVariantList& entries() const { return *rules; }
    QPushButton* addControl() const { return addButton; }

private:
    void render();
    void add();
    void remove(int index);

    std::shared_ptr<QVariantList> rules;
    QVBoxLayout* cards = nullptr;
    QPushButton* addButton = nullptr;
    QPointer<QWidget> addRow;
    QString addLabel;
    int minCount = 0;
    std::vector<Collectors> cardCollectors;
    CardFactory makeCard;
    std::function<QVariantMap()> newRule;
};

} // namespace lumo::ruleedit
