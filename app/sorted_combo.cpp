#include "app/sorted_combo.h"

#include <QComboBox>
#include <QStandardItemModel>
#include <memory>

namespace quelin {
namespace {

// Entries compare without regard to letter case, as the platform's sorted lists do.
constexpr int kSortKeyRole = Qt::UserRole + 100;

void SortByFoldedText(QStandardItemModel& model) {
  for (int row = 0; row < model.rowCount(); ++row) {
    QStandardItem* entry = model.item(row);
    entry->setData(entry->text().toCaseFolded(), kSortKeyRole);
  }
  model.sort(0);
}

}  // namespace

void KeepSorted(QComboBox& list) {
  auto* model = qobject_cast<QStandardItemModel*>(list.model());
  Q_ASSERT(model);
  model->setSortRole(kSortKeyRole);
  // Setting the keys and sorting emit the very signals that start a sort; the flag stops that.
  auto sorting = std::make_shared<bool>(false);
  const auto sort = [model, sorting] {
    if (*sorting)
      return;
    *sorting = true;
    SortByFoldedText(*model);
    *sorting = false;
  };
  QObject::connect(model, &QAbstractItemModel::rowsInserted, &list, sort);
  QObject::connect(model, &QAbstractItemModel::dataChanged, &list, sort);
}

}  // namespace quelin
