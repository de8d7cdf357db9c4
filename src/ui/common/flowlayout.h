#pragma once

#include <QLayout>
#include <QList>

namespace lumo {

// Places its items left to right and wraps them onto further lines when the
// width runs out; supports height-for-width so its widget grows as tall as the
// wrapped lines need.
class FlowLayout : public QLayout
{
public:
    // A negative spacing takes the parent's style layout spacing, so it needs a parent.
    FlowLayout(QWidget* parent, int hSpacing, int vSpacing);
    ~FlowLayout() override;
    FlowLayout(const FlowLayout&) = delete;
    FlowLayout& operator=(const FlowLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;

private:
    // Places the items in rect, or only measures; returns the height needed.
    int doLayout(const QRect& rect, bool measureOnly) const;
    QSize stackedSize() const;

    QList<QLayoutItem*> items; // owned
    int hSpace;
    int vSpace;
};

} // namespace lumo
