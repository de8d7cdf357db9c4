#pragma once

#include "ui/common/celltableview.h"

namespace lumo {

// The hit table of a radar window.
class RadarTableView : public CellTableView
{
public:
    using CellTableView::CellTableView;
};

} // namespace lumo
