#include <gtest/gtest.h>

#include <QRectF>

#include "foundation/accessibility/AXFakeTree.h"
#include "foundation/accessibility/AXObject.h"

namespace {

using Fake = AXFakeElement::Pointer;

// An application with the menus File (Open…, Save As..., Export ▸ PDF and
// a separator with an empty title) and Edit (Copy, Paste).
struct FakeApplication {
    Fake application = AXFakeElement::make("AXApplication", "Writer", 4242);
    Fake menuBar, file, fileMenu, saveAs, exportItem, pdf, separator, edit, copy;

    FakeApplication() {
        menuBar = application->addChild("AXMenuBar");
        application->values.insert("AXMenuBar", QVariant::fromValue<AXElementRef>(menuBar));
        file = menuBar->addChild("AXMenuBarItem", "File");
        fileMenu = file->addChild("AXMenu");
        fileMenu->addChild("AXMenuItem", QString::fromUtf8("Open\u2026"));
        saveAs = fileMenu->addChild("AXMenuItem", QString::fromUtf8("Save As\u2026"));
        exportItem = fileMenu->addChild("AXMenuItem", "Export");
        pdf = exportItem->addChild("AXMenu")->addChild("AXMenuItem", "PDF");
        separator = fileMenu->addChild("AXMenuItem", "");
        edit = menuBar->addChild("AXMenuBarItem", "Edit");
        auto editMenu = edit->addChild("AXMenu");
        copy = editMenu->addChild("AXMenuItem", "Copy");
        editMenu->addChild("AXMenuItem", "Paste");
    }
};

class AXObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        backend_ = std::make_shared<AXFakeBackend>();
        backend_->applications[4242] = app_.application;
        AXObject::setBackend(backend_);
    }
    void TearDown() override { AXObject::setBackend(nullptr); }

    std::shared_ptr<AXFakeBackend> backend_;
    FakeApplication app_;
};

TEST_F(AXObjectTest, MenuItemAtPath) {
    const auto application = AXObject::applicationObjectForPID(4242);
    ASSERT_TRUE(application);
    const auto menuBar = application->attributeNamed("AXMenuBar");
    ASSERT_TRUE(menuBar);
    const struct {
        AXObject::Pointer from;
        const char* path;
        AXFakeElement* expected;
    } cases[] = {
        {application, "File::Save As...", app_.saveAs.get()},
        {application, "::File::Save As...", app_.saveAs.get()},
        {application, "File::Export::PDF", app_.pdf.get()},
        {application, "Edit::Copy", app_.copy.get()},
        {menuBar, "Edit::Copy", app_.copy.get()},
        {application, "File::", app_.separator.get()},  // an empty rest: the empty title
        {application, "File::Export::", nullptr},
        {application, "Edit::Cut", nullptr},
        {application, "View::Zoom", nullptr},
        {application, "Copy", nullptr},  // the menu bar needs a head
        {menuBar, "Edit", nullptr},
        {application, "File::PDF", nullptr},  // no search below the named menu
    };
    for (const auto& c : cases) {
        const auto found = c.from->menuItemAtPath(c.path);
        EXPECT_EQ(found ? found->element().get() : nullptr, c.expected) << c.path;
    }
    const auto item = application->menuItemAtPath("File::Export::PDF");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->menuPath().value_or(""), "File::Export::PDF");
    EXPECT_EQ(item->menuPathWithPrefixSeparatorSuffix("[", " > ", "]").value_or(""),
              "[File > Export > PDF]");
    EXPECT_FALSE(application->menuPath());
    EXPECT_TRUE(item->performAction("AXPress"));
    EXPECT_EQ(app_.pdf->performedActions, QStringList{"AXPress"});
}

TEST_F(AXObjectTest, TitleNormalisationAndMatchQuality) {
    const struct {
        const char16_t* title;
        const char16_t* normalized;
    } titles[] = {
        {u"Save As...", u"Save As\u2026"},
        {u"a  b", u"a b"},
        {u"a    b", u"a b"},
        {u"a     b", u"a  b"},
        {u"\u00A0 Quote \u201Cx\u201D \u2018y\u2019\u00A0", u"Quote \"x\" 'y'"},
        {u"pre\u2013post\u2014end", u"pre-post-end"},
    };
    for (const auto& t : titles) {
        EXPECT_EQ(AXObject::normalizedTitleString(QString::fromUtf16(t.title)),
                  QString::fromUtf16(t.normalized));
    }
    const struct {
        const char16_t* title;
        const char16_t* text;
        int grade;
    } grades[] = {
        {u"Save As...", u"Save As\u2026", 4},
        {u"Copy", u"copy", 3},
        {u"R\u00E9sum\u00E9", u"resume", 2},
        {u"Export as PDF", u"export*", 1},
        {u"Export", u"Exp?rt", 1},
        {u"Export", u"Import", 0},
        {u"a[b]", u"a[b]*", 1},
    };
    for (const auto& g : grades) {
        EXPECT_EQ(
            AXObject::qualityOfTitleMatch(QString::fromUtf16(g.title), QString::fromUtf16(g.text)),
            g.grade)
            << QString::fromUtf16(g.title).toStdString();
    }
}

TEST_F(AXObjectTest, ChildrenAreLoadedLazilyAndCappedAtAThousand) {
    auto list = AXFakeElement::make("AXList");
    for (int i = 0; i < 1005; ++i) {
        list->addChild("AXRow", QString::number(i));
    }
    const auto object = AXObject::objectWithElement(list);
    EXPECT_FALSE(object->hasKnownChildren());
    EXPECT_EQ(object->numberOfChildren(), 1000);
    EXPECT_FALSE(object->childAtIndex(1000));
    const auto first = object->childAtIndex(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(object->childAtIndex(0), first);  // made once
    EXPECT_EQ(first->title(), "0");

    // Unreadable children count as none until forgotten.
    auto closed = AXFakeElement::make("AXGroup");
    closed->addChild("AXButton");
    closed->childrenReadable = false;
    const auto closedObject = AXObject::objectWithElement(closed);
    EXPECT_EQ(closedObject->numberOfChildren(), 0);
    closed->childrenReadable = true;
    EXPECT_EQ(closedObject->numberOfChildren(), 0);
    closedObject->forgetChildren();
    EXPECT_EQ(closedObject->numberOfChildren(), 1);
}

TEST_F(AXObjectTest, UpdateChildrenKeepsWhatStillStands) {
    auto group = AXFakeElement::make("AXGroup");
    auto a = group->addChild("AXButton", "a");
    group->addChild("AXButton", "b");
    const auto object = AXObject::objectWithElement(group);
    EXPECT_FALSE(object->updateChildren());  // never read
    const auto wrapperA = object->childAtIndex(0);
    EXPECT_FALSE(object->updateChildren());
    EXPECT_EQ(object->childAtIndex(0), wrapperA);
    group->removeChildren();
    group->addChild("AXButton", "c");
    EXPECT_TRUE(object->updateChildren());
    EXPECT_EQ(object->numberOfChildren(), 1);
    EXPECT_EQ(object->childAtIndex(0)->title(), "c");
}

TEST_F(AXObjectTest, AttributesAnswerTheirEmptyValuesOnFailure) {
    auto field = AXFakeElement::make("AXTextField", "Name");
    field->values.insert("AXPosition", QPointF(10, 20));
    field->values.insert("AXEnabled", true);
    field->values.insert("AXNumber", 2.5);
    field->values.insert("AXCount", 7);
    const auto object = AXObject::objectWithElement(field);
    EXPECT_EQ(object->position(), QPointF(10, 20));
    EXPECT_EQ(object->size(), QSizeF());
    EXPECT_TRUE(object->isEnabled());
    EXPECT_FALSE(object->isSelected());
    std::int32_t value = 0;
    EXPECT_TRUE(object->getIntegerAttribute("AXNumber", &value));
    EXPECT_EQ(value, -1);  // not exact
    EXPECT_TRUE(object->getIntegerAttribute("AXCount", &value));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(object->getIntegerAttribute("AXMissing", &value));
    EXPECT_EQ(object->stringAttribute("AXMissing"), "");
    EXPECT_TRUE(object->setAttributeToString("AXValue", "Ada"));
    EXPECT_EQ(object->stringAttribute("AXValue"), "Ada");
    EXPECT_EQ(object->description(), "AXTextField \"Name\"");
    EXPECT_TRUE(object->stillExists());
    field->pid = 0;  // gone
    EXPECT_FALSE(object->stillExists());
    EXPECT_EQ(object->title(), "");
    EXPECT_FALSE(object->setAttributeToInteger("AXCount", 1));
    EXPECT_FALSE(object->performAction("AXPress"));
}

TEST_F(AXObjectTest, ClassOperationsAskTheBackend) {
    backend_->screen.push_back({QRectF(0, 0, 100, 100), app_.copy});
    const auto at = AXObject::objectAtLocation(QPointF(50, 50));
    ASSERT_TRUE(at);
    EXPECT_EQ(at->title(), "Copy");
    EXPECT_FALSE(AXObject::objectAtLocation(QPointF(150, 50)));
    EXPECT_FALSE(AXObject::applicationObjectForPID(1));
    ASSERT_TRUE(AXObject::systemWideObject());
    EXPECT_EQ(AXObject::systemWideObject()->role(), "AXSystemWide");
    AXObject::setBackend(nullptr);
    EXPECT_FALSE(AXObject::systemWideObject());
    EXPECT_FALSE(AXObject::applicationObjectForPID(4242));
}

}  // namespace
