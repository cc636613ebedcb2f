#pragma once
// The status, option and set icons of the rule model, from the application's
// resources; each loaded once by name and kept for the process.
#include <QImage>
#include <QString>

namespace RuleImages {

// The image of that name, or a null image when there is none.
QImage imageNamed(const QString& name);

}  // namespace RuleImages
