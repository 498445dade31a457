// The small dialogs and the window operator, driven as the operator would: keys and button
// clicks on the modal window while its modal loop runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "app/dialog_support.h"
#include "core/helpers.h"
#include "app/card_address_dialog.h"
#include "app/choose_device_dialog.h"
#include "app/module_list_dialog.h"
#include "app/info_dialog.h"
#include "app/qt_operator.h"

namespace quillon {
namespace {

// Runs action on the modal window as soon as its modal loop runs. A window the action leaves
// open is closed, so that a failing test cannot hang in its modal loop.
void WhenModal(std::function<void(QWidget&)> action) {
  // A zero-delay timer fires from the event loop, which first runs inside exec(), so the action
  // meets the window already modal.
  QTimer::singleShot(0, [action = std::move(action)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) {
      ADD_FAILURE() << "no modal window";
      return;
    }
    action(*modal);
    // done(-1) ends the modal loop from inside, so exec() returns and the test reports the failure
    // instead of waiting; QMessageBox derives from QDialog and is ended the same way.
    if (auto* dialog = qobject_cast<QDialog*>(modal); dialog != nullptr && dialog->isVisible()) {
      ADD_FAILURE() << "the modal window is still open";
      dialog->done(-1);
    }
  });
}

struct Place {
  const char* name;
  QRect rect;
};

// Each control is found by object name and its geometry is relative to its parent; an ASSERT here
// ends only this helper.
void ExpectLayout(const QWidget& form, const std::vector<Place>& places) {
  for (const Place& place : places) {
    const auto* control = form.findChild<QWidget*>(QString::fromLatin1(place.name));
    ASSERT_NE(control, nullptr) << place.name;
    EXPECT_EQ(control->geometry(), place.rect) << place.name;
  }
}

// Only the system menu and the close button; no minimize, maximize or help button.
void ExpectSystemMenuOnly(const QWidget& form) {
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
}

// A size equal to both minimum and maximum means the window cannot be resized.
void ExpectFixedClient(const QWidget& form, QSize size) {
  EXPECT_EQ(form.size(), size);
  EXPECT_EQ(form.minimumSize(), size);
  EXPECT_EQ(form.maximumSize(), size);
}

// Centred up to the rounding of an odd difference of sizes.
void ExpectCentredOn(const QRect& inner, const QRect& outer) {
  // QRect::center uses integer halves, so with an odd difference of sizes the centres can differ
  // by one pixel.
  const QPoint offset = inner.center() - outer.center();
  EXPECT_LE(std::abs(offset.x()), 1) << offset.x();
  EXPECT_LE(std::abs(offset.y()), 1) << offset.y();
}

std::vector<QString> ItemTexts(const QComboBox& box) {
  std::vector<QString> texts;
  for (int i = 0; i < box.count(); ++i) texts.push_back(box.itemText(i));
  return texts;
}

// ---- TISP_CH ----

TEST(ChooseDialog, LayoutNamesAndButtons) {
  // Client size 488 by 210 pixels; each rect is x, y, width and height within the dialog.
  TISP_CH dialog;
  ExpectFixedClient(dialog, {488, 210});
  ExpectSystemMenuOnly(dialog);
  ExpectLayout(dialog, {{"STinfo", {12, 16, 464, 49}},
                        {"CBhardware", {12, 88, 464, 21}},
                        {"Bok", {200, 128, 88, 25}},
                        {"Bcancel", {183, 168, 121, 25}}});
  EXPECT_EQ(dialog.font().family(), "MS Sans Serif");
  EXPECT_EQ(dialog.font().pixelSize(), 11);
  EXPECT_EQ(dialog.STinfo->font().pixelSize(), 13);
  EXPECT_TRUE(dialog.STinfo->wordWrap());
  EXPECT_FALSE(dialog.CBhardware->isEditable());
  EXPECT_EQ(dialog.CBhardware->maxVisibleItems(), 12);
  EXPECT_TRUE(dialog.Bok->isDefault());
  EXPECT_EQ(dialog.Bok->text(), "&Ok");
  EXPECT_EQ(dialog.Bcancel->text(), "Cance&l");
}

// AddEntry keeps the items sorted by text, so " 9: nine" comes first because a space sorts before
// letters, and each value is stored as its item's data.
TEST(ChooseDialog, EntriesAreSortedAndCarryTheirValues) {
  TISP_CH dialog;
  dialog.AddEntry("beta", 2);
  dialog.AddEntry("Alpha", 1);
  dialog.AddEntry("gamma", 0xFFFF);
  dialog.AddEntry(" 9: nine", 9);
  EXPECT_EQ(ItemTexts(*dialog.CBhardware), (std::vector<QString>{" 9: nine", "Alpha", "beta", "gamma"}));
  // Adding never selects by itself.
  EXPECT_EQ(dialog.CBhardware->currentIndex(), -1);
  EXPECT_EQ(dialog.SelectedValue(), std::nullopt);

  // SelectAdded counts entries in the order they were added, so 2 is "gamma" though it sits last
  // in the list; a number past the added entries returns false and keeps the selection.
  EXPECT_TRUE(dialog.SelectAdded(2));
  EXPECT_EQ(dialog.CBhardware->currentText(), "gamma");
  EXPECT_EQ(dialog.SelectedValue(), 0xFFFF);
  dialog.AddEntry("delta", 4);  // the selection follows its entry
  EXPECT_EQ(dialog.SelectedValue(), 0xFFFF);
  EXPECT_FALSE(dialog.SelectAdded(5));
  EXPECT_EQ(dialog.SelectedValue(), 0xFFFF);

  // After ClearEntries a new entry is again not selected.
  dialog.ClearEntries();
  EXPECT_EQ(dialog.CBhardware->count(), 0);
  dialog.AddEntry("only", 7);
  EXPECT_EQ(dialog.SelectedValue(), std::nullopt);
}

// Although Bcancel was focused, showing the dialog moves focus to the list and centres the dialog
// on its owner, and Escape with the popup closed cancels.
TEST(ChooseDialog, EscapeWithTheListFocusedCancels) {
  QWidget owner;
  owner.setGeometry(100, 100, 600, 400);
  TISP_CH dialog(&owner);
  dialog.AddEntry("Alpha", 1);
  dialog.SelectAdded(0);
  dialog.Bcancel->setFocus();  // left there by an earlier use
  WhenModal([&](QWidget& modal) {
    EXPECT_EQ(&modal, &dialog);
    EXPECT_EQ(dialog.focusWidget(), dialog.CBhardware);
    ExpectCentredOn(dialog.geometry(), owner.geometry());
    // The popup must be closed, otherwise Escape would only close the popup; the ASSERT ends the
    // lambda and WhenModal then ends the dialog.
    ASSERT_FALSE(dialog.CBhardware->view()->isVisible());
    QTest::keyClick(dialog.CBhardware, Qt::Key_Escape);
  });
  EXPECT_EQ(dialog.exec(), kModalCancel);
}

// Ok with nothing selected still returns kModalOk; only SelectedValue tells that nothing was
// chosen.
TEST(ChooseDialog, ConfirmingWithoutSelectionIsOkWithoutValue) {
  TISP_CH dialog;
  dialog.AddEntry("Alpha", 1);
  dialog.AddEntry("Beta", 2);
  WhenModal([&](QWidget&) { QTest::mouseClick(dialog.Bok, Qt::LeftButton); });
  EXPECT_EQ(dialog.exec(), kModalOk);
  EXPECT_EQ(dialog.SelectedValue(), std::nullopt);
}

TEST(ChooseDialog, EnterInTheListPressesTheDefaultButton) {
  TISP_CH dialog;
  dialog.AddEntry("Alpha", 1);
  dialog.AddEntry("Beta", 2);
  WhenModal([&](QWidget&) {
    dialog.CBhardware->setCurrentIndex(1);
    // Return in a closed combo box presses the default button, Bok.
    QTest::keyClick(dialog.CBhardware, Qt::Key_Return);
  });
  EXPECT_EQ(dialog.exec(), kModalOk);
  EXPECT_EQ(dialog.SelectedValue(), 2);
}

TEST(ChooseDialog, CancelButtonAndClosingCancel) {
  TISP_CH dialog;
  // The same dialog runs twice; closing the window counts as cancel, like the button.
  WhenModal([&](QWidget&) { QTest::mouseClick(dialog.Bcancel, Qt::LeftButton); });
  EXPECT_EQ(dialog.exec(), kModalCancel);
  WhenModal([&](QWidget&) { dialog.close(); });
  EXPECT_EQ(dialog.exec(), kModalCancel);
}

// ---- TISP_ADR ----

TEST(AddressDialog, LayoutEntriesAndCaption) {
  // Client size 256 by 174 pixels.
  TISP_ADR dialog;
  ExpectFixedClient(dialog, {256, 174});
  ExpectSystemMenuOnly(dialog);
  ExpectLayout(dialog, {{"CBadr", {56, 40, 144, 21}}, {"Bok", {84, 88, 88, 25}}, {"Bcancel", {68, 128, 121, 25}}});
  EXPECT_EQ(dialog.windowTitle(), "Choose card address");
  EXPECT_EQ(dialog.CBadr->maxVisibleItems(), 17);
  EXPECT_FALSE(dialog.CBadr->isEditable());
  EXPECT_TRUE(dialog.Bok->isDefault());
  EXPECT_EQ(dialog.Bok->text(), "&Ok");
  EXPECT_EQ(dialog.Bcancel->text(), "Cance&l");
  // "auto" carries 255, and items 1 to 16 show addresses 0 to 15 with the same number as data.
  ASSERT_EQ(dialog.CBadr->count(), 17);
  EXPECT_EQ(dialog.CBadr->itemText(0), "auto");
  EXPECT_EQ(dialog.CBadr->itemData(0).toUInt(), 255u);
  for (int i = 1; i <= 16; ++i) {
    EXPECT_EQ(dialog.CBadr->itemText(i), QString::number(i - 1));
    EXPECT_EQ(dialog.CBadr->itemData(i).toUInt(), static_cast<uint>(i - 1));
  }
}

TEST(AddressDialog, PreselectsTheRememberedAddressOrAuto) {
  TISP_ADR dialog;
  const struct {
    std::uint16_t remembered;
    const char* shown;
    std::uint8_t value;
  } cases[] = {{255, "auto", 255}, {16, "auto", 255}, {300, "auto", 255},
               {0, "0", 0},        {7, "7", 7},       {15, "15", 15}};
  // Only 0 to 15 select themselves; 16, 300 and 255 fall back to "auto", which answers 255. The
  // dialog is reused, so each Preselect replaces the previous one.
  for (const auto& c : cases) {
    dialog.Preselect(c.remembered);
    EXPECT_EQ(dialog.CBadr->currentText(), c.shown) << c.remembered;
    EXPECT_EQ(dialog.SelectedAddress(), c.value) << c.remembered;
  }
}

TEST(AddressDialog, ChooseReturnsTheAddressOrNothingOnEscape) {
  TISP_ADR dialog;
  WhenModal([&](QWidget&) {
    EXPECT_EQ(dialog.focusWidget(), dialog.CBadr);
    EXPECT_EQ(dialog.CBadr->currentText(), "auto");
    dialog.CBadr->setCurrentIndex(dialog.CBadr->findText("3"));
    QTest::mouseClick(dialog.Bok, Qt::LeftButton);
  });
  // ChooseAddress preselects the remembered address, runs the dialog with focus on the list and
  // returns the chosen address on Ok, nothing on cancel.
  EXPECT_EQ(dialog.ChooseAddress(255), 3);

  // The second run shows "12" from the remembered address, not the 3 picked before.
  WhenModal([&](QWidget&) {
    EXPECT_EQ(dialog.CBadr->currentText(), "12");
    QTest::keyClick(dialog.CBadr, Qt::Key_Escape);
  });
  EXPECT_EQ(dialog.ChooseAddress(12), std::nullopt);
}

// ---- TISP_EXP ----

TEST(ExpanderDialog, LayoutNamesAndButtons) {
  TISP_EXP dialog;
  ExpectFixedClient(dialog, {944, 102});
  // Unlike the other two dialogs, this one keeps a minimize button.
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
  ExpectLayout(dialog, {{"CLBexp", {16, 16, 721, 68}},
                        {"Ball", {746, 16, 72, 25}},
                        {"Bnone", {746, 48, 72, 25}},
                        {"Bok", {859, 16, 54, 25}},
                        {"Bcancel", {842, 48, 88, 25}}});
  EXPECT_EQ(dialog.windowTitle(), "Choose which ones you want to update");
  EXPECT_EQ(dialog.CLBexp->font().family(), "Courier New");
  EXPECT_EQ(dialog.CLBexp->font().pixelSize(), 13);
  EXPECT_EQ(dialog.Ball->text(), "&All");
  EXPECT_EQ(dialog.Bnone->text(), "&None");
  EXPECT_EQ(dialog.Bok->text(), "&Ok");
  EXPECT_EQ(dialog.Bcancel->text(), "Cance&l");
  EXPECT_TRUE(dialog.Bok->isDefault());
  // AddEntry takes text, object, enabled and checked in that order and returns the new row; rows
  // are 16 pixels high.
  dialog.AddEntry("0x0001: module", 1, true, false);
  EXPECT_EQ(dialog.CLBexp->sizeHintForRow(0), 16);
}

TEST(ExpanderDialog, AllAndNoneLeaveDisabledEntriesAlone) {
  TISP_EXP dialog;
  // All and None change only enabled entries; disabled ones keep their check whichever way it was
  // set.
  EXPECT_EQ(dialog.AddEntry("enabled, unchecked", 0x101, true, false), 0);
  dialog.AddEntry("disabled, checked", 0x102, false, true);
  dialog.AddEntry("disabled, unchecked", 0x103, false, false);
  dialog.AddEntry("enabled, checked", 0x104, true, true);
  EXPECT_EQ(dialog.CheckedStates(), (std::vector<bool>{false, true, false, true}));

  QTest::mouseClick(dialog.Ball, Qt::LeftButton);
  EXPECT_EQ(dialog.CheckedStates(), (std::vector<bool>{true, true, false, true}));
  QTest::mouseClick(dialog.Bnone, Qt::LeftButton);
  EXPECT_EQ(dialog.CheckedStates(), (std::vector<bool>{false, true, false, false}));

  EXPECT_EQ(dialog.EntryCount(), 4);
  EXPECT_EQ(dialog.EntryObject(2), 0x103);
  EXPECT_FALSE(dialog.EntryEnabled(1));
  EXPECT_TRUE(dialog.EntryEnabled(3));
  EXPECT_FALSE(dialog.CLBexp->item(1)->flags().testFlag(Qt::ItemIsEnabled));
  // Once enabled, entry 1 follows None like the others.
  dialog.SetEntryEnabled(1, true);
  QTest::mouseClick(dialog.Bnone, Qt::LeftButton);
  EXPECT_EQ(dialog.CheckedStates(), (std::vector<bool>{false, false, false, false}));
  // Indexes outside the list are ignored.
  dialog.SetEntryChecked(4, true);
  // For such indexes the getters answer false and 0.
  EXPECT_FALSE(dialog.EntryChecked(-1));
  EXPECT_EQ(dialog.EntryObject(9), 0);
}

TEST(ExpanderDialog, EscapeCancelsAndEnterConfirms) {
  TISP_EXP dialog;
  dialog.AddEntry("module", 1, true, true);
  WhenModal([&](QWidget&) {
    // Focus is put on the list so the keys reach it; Escape cancels and Return presses the default
    // Ok.
    dialog.CLBexp->setFocus();
    QTest::keyClick(dialog.CLBexp, Qt::Key_Escape);
  });
  EXPECT_EQ(dialog.exec(), kModalCancel);
  WhenModal([&](QWidget&) {
    dialog.CLBexp->setFocus();
    QTest::keyClick(dialog.CLBexp, Qt::Key_Return);
  });
  EXPECT_EQ(dialog.exec(), kModalOk);
}

TEST(ExpanderDialog, ListHeightCarriesTheWindow) {
  TISP_EXP dialog;
  // 68 plus two 16-pixel rows: the list grows from 68 to 100 and the window by the same 32, from
  // 102 to 134; the original height restores 102.
  dialog.SetListHeight(68 + 2 * 16);
  EXPECT_EQ(dialog.CLBexp->geometry(), QRect(16, 16, 721, 100));
  EXPECT_EQ(dialog.size(), QSize(944, 134));
  dialog.SetListHeight(68);
  EXPECT_EQ(dialog.size(), QSize(944, 102));
}

// ---- TISP_INFO ----

TEST(InfoWindow, LayoutAndCaption) {
  TISP_INFO window;
  EXPECT_EQ(window.windowTitle(), "Info");
  EXPECT_EQ(window.size(), QSize(194, 74));
  EXPECT_EQ(window.Minfo->objectName(), "Minfo");
  EXPECT_EQ(window.Minfo->geometry(), QRect(0, 0, 194, 74));
  EXPECT_TRUE(window.Minfo->isReadOnly());
  EXPECT_EQ(window.Minfo->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(window.Minfo->font().family(), "Courier New");
  EXPECT_EQ(window.Minfo->font().pixelSize(), 15);
  // Unlike the dialogs, the info window has different minimum and maximum sizes, so it can be
  // resized.
  EXPECT_NE(window.minimumSize(), window.maximumSize());  // sizeable
}

TEST(InfoWindow, SizesItselfToTheTextWithTheCaretAtTheEnd) {
  TISP_INFO window;
  const struct {
    std::string text;
    std::size_t longest, lines;
    QString shown;  // the last line end opens no empty line
  } cases[] = {
      {"Keypad KP-1 v1.02\r\nZone expander ZE-2 v1.10\r\n", 24, 2, "Keypad KP-1 v1.02\nZone expander ZE-2 v1.10"},
      {"", 0, 0, ""},
      {"Line\r\n\r\n" + std::string(120, 'x') + "\r\n", 120, 3, "Line\n\n" + QString(120, 'x')},
  };
  // SetInfoText takes the longest line and the line count from the caller and sizes the text box,
  // and the window with it, to longest × 9 + 10 by lines × 17 + 10 pixels: 24 and 2 give 226 by
  // 44, an empty text 10 by 10. Line ends become newlines, a final one is dropped, and the caret
  // lands at the end with nothing selected.
  for (const auto& c : cases) {
    window.SetInfoText(c.text, c.longest, c.lines);
    const QSize memo(static_cast<int>(c.longest) * 9 + 10, static_cast<int>(c.lines) * 17 + 10);
    EXPECT_EQ(window.Minfo->size(), memo) << c.longest;
    EXPECT_EQ(window.size(), memo) << c.longest;
    EXPECT_EQ(window.Minfo->toPlainText(), c.shown);
    EXPECT_FALSE(window.Minfo->textCursor().hasSelection());
    EXPECT_TRUE(window.Minfo->textCursor().atEnd());
  }
}

TEST(InfoWindow, TheSizedWindowShowsTheWholeTextWithoutScrolling) {
  TISP_INFO window;
  std::string text;
  // Six lines of 30 to 35 'M's, so 35 and 6 size the box to 325 by 112 pixels.
  for (std::size_t length = 30; length < 36; ++length) text += std::string(length, 'M') + "\r\n";
  window.SetInfoText(text, 35, 6);
  window.show();
  // processEvents lets the layout run so the scroll bar ranges match the shown size.
  QApplication::processEvents();
  EXPECT_EQ(window.Minfo->horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(window.Minfo->verticalScrollBar()->maximum(), 0);
  EXPECT_FALSE(window.Minfo->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(window.Minfo->verticalScrollBar()->isVisible());
}

TEST(InfoWindow, ShowsAnsiTextAsItsCharacters) {
  TISP_INFO window;
  // The input is 8-bit text, not UTF-8; each of the three high bytes becomes one of the expected
  // characters.
  window.SetInfoText("Klawiatura \xa3\xf3\xbf" "ko\r\n", 15, 1);
  EXPECT_EQ(window.Minfo->toPlainText(), QString::fromUtf8("Klawiatura \u0141\u00f3\u017cko"));
}

TEST(InfoWindow, CtrlASelectsAllAndEscapeCloses) {
  TISP_INFO window;
  window.SetInfoText("first\r\nsecond\r\n", 6, 2);
  window.show();
  // Shown without an owner, the window centres on the screen's available area.
  ExpectCentredOn(window.geometry(), window.screen()->availableGeometry());
  QTest::keyClick(window.Minfo, Qt::Key_A, Qt::ControlModifier);
  // QTextCursor::selectedText marks the line break with QChar::ParagraphSeparator.
  EXPECT_EQ(window.Minfo->textCursor().selectedText(), QString("first") + QChar::ParagraphSeparator + "second");
  QTest::keyClick(window.Minfo, Qt::Key_Escape);
  // Escape hides the info window.
  EXPECT_FALSE(window.isVisible());
}

// ---- QtOperator ----

QAbstractButton* ButtonWithText(QMessageBox& box, const QString& text) {
  // Matches the caption including its ampersand; nullptr when no button has it.
  for (QAbstractButton* button : box.buttons())
    if (button->text() == text) return button;
  return nullptr;
}

// The kind sets icon and title, the button set sets the captions, and the first caption is the
// default button. Escape on the three-button box and closing the two-button box both answer No;
// Escape on the Ok box answers Ok. The 8-bit message is shown as the converted text.
TEST(WindowOperator, MessageBoxesAnswerWithTheClickedButton) {
  enum class Act { Click, Escape, Close };
  const struct {
    BoxKind kind;
    BoxButtons buttons;
    Act act;
    const char* button;  // clicked with Act::Click
    BoxReply reply;
    QMessageBox::Icon icon;
    const char* title;
    std::vector<QString> captions;
  } cases[] = {
      {BoxKind::Information, BoxButtons::Ok, Act::Click, "OK", BoxReply::Ok, QMessageBox::Information,
       "Information", {"OK"}},
      {BoxKind::Confirmation, BoxButtons::YesNo, Act::Click, "&Yes", BoxReply::Yes, QMessageBox::Question,
       "Confirm", {"&Yes", "&No"}},
      {BoxKind::Warning, BoxButtons::YesNo, Act::Click, "&No", BoxReply::No, QMessageBox::Warning, "Warning",
       {"&Yes", "&No"}},
      {BoxKind::Confirmation, BoxButtons::YesNoYesToAll, Act::Click, "Yes to &all", BoxReply::YesToAll,
       QMessageBox::Question, "Confirm", {"&Yes", "&No", "Yes to &all"}},
      {BoxKind::Warning, BoxButtons::YesNoYesToAll, Act::Click, "&Yes", BoxReply::Yes, QMessageBox::Warning,
       "Warning", {"&Yes", "&No", "Yes to &all"}},
      {BoxKind::Error, BoxButtons::Ok, Act::Escape, nullptr, BoxReply::Ok, QMessageBox::Critical, "Error", {"OK"}},
      {BoxKind::Warning, BoxButtons::YesNoYesToAll, Act::Escape, nullptr, BoxReply::No, QMessageBox::Warning,
       "Warning", {"&Yes", "&No", "Yes to &all"}},
      {BoxKind::Confirmation, BoxButtons::YesNo, Act::Close, nullptr, BoxReply::No, QMessageBox::Question,
       "Confirm", {"&Yes", "&No"}},
  };
  QWidget owner;
  QtOperator op(&owner);
  for (const auto& c : cases) {
    // The lambda captures c by reference; each timer runs during the ShowMessage of the same
    // iteration, before c changes.
    WhenModal([&](QWidget& modal) {
      auto* box = qobject_cast<QMessageBox*>(&modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->parentWidget(), &owner);
      EXPECT_EQ(box->icon(), c.icon);
      EXPECT_EQ(box->windowTitle(), c.title);
      EXPECT_EQ(box->text(), QString::fromUtf8("Zapisa\u0107 ustawienia?"));
      std::vector<QString> captions;
      for (QAbstractButton* button : box->buttons()) captions.push_back(button->text());
      // Button order in the box is not fixed, so captions are compared sorted.
      std::sort(captions.begin(), captions.end());
      std::vector<QString> expected = c.captions;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(captions, expected);
      EXPECT_EQ(box->defaultButton(), ButtonWithText(*box, c.captions.front()));
      switch (c.act) {
        case Act::Click: {
          QAbstractButton* button = ButtonWithText(*box, c.button);
          ASSERT_NE(button, nullptr) << c.button;
          QTest::mouseClick(button, Qt::LeftButton);
          break;
        }
        case Act::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
        case Act::Close: box->close(); break;
      }
    });
    EXPECT_EQ(op.ShowMessage(c.kind, c.buttons, "Zapisa\xe6 ustawienia?"), c.reply) << c.title;
  }
}

TEST(WindowOperator, YesToAllIsRememberedByAskContinue) {
  // QtOperator also works without an owner window.
  QtOperator op(nullptr);
  std::uint8_t counter = 0;
  WhenModal([](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    ASSERT_NE(box, nullptr);
    QAbstractButton* all = ButtonWithText(*box, "Yes to &all");
    ASSERT_NE(all, nullptr);
    all->click();
  });
  // Yes to all makes AskContinue return true, and the answer is kept in counter, which goes from 0
  // to 130.
  EXPECT_TRUE(AskContinue(op, "Erase?", 3, counter));
  EXPECT_EQ(counter, 130);
}

ChoiceDialog FirmwareChoice() {
  ChoiceDialog dialog;
  dialog.Caption = "Choose firmware";
  dialog.Info = "File contains several firmwares. Please choose firmware to use.";
  dialog.OkCaption = "&Ok";
  dialog.CancelCaption = "Cance&l";
  // The entries are given out of text order with their values; the chooser sorts them.
  dialog.Entries = {{"10: Reader PR-6 v1.00", 10}, {" 2: Keypad KP-1 v1.02", 2}, {" 1: Zone expander ZE-2", 1}};
  return dialog;
}

TEST(WindowOperator, ModuleListShowsTheLinesAndTakesBackTheChecks) {
  QWidget owner;
  TISP_EXP dialog(&owner);
  QtOperator op(&owner);
  // ChooseModules uses the dialog set here: it fills it from the record, runs it, and on Ok copies
  // the checks back into Items.
  op.SetModuleListDialog(&dialog);
  ModuleListRecord list;
  list.Caption = "Choose which ones you want to update";
  list.OkCaption = "&Ok";
  list.Items = {{"0x0001 (Keypad): v1.00", 1, true, true},
                {"0x0002 (Keypad): v1.00", 2, true, false},
                {"0x0003 (unknown): UNKNOWN TYPE 999)", 3, false, false}};
  list.ListHeight = 68;
  WhenModal([&](QWidget& modal) {
    EXPECT_EQ(&modal, &dialog);
    EXPECT_EQ(dialog.windowTitle(), "Choose which ones you want to update");
    ASSERT_EQ(dialog.EntryCount(), 3);
    EXPECT_EQ(dialog.CLBexp->item(2)->text(), "0x0003 (unknown): UNKNOWN TYPE 999)");
    EXPECT_EQ(dialog.EntryObject(1), 2);
    // The checks match the record, the third item comes disabled and no row is selected.
    EXPECT_EQ(dialog.CheckedStates(), (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(dialog.EntryEnabled(2));
    EXPECT_TRUE(dialog.CLBexp->selectedItems().empty());
    QTest::mouseClick(dialog.Ball, Qt::LeftButton);
    // All checks the two enabled items, then item 0 is unchecked, so Ok gives false, true, false.
    dialog.SetEntryChecked(0, false);
    QTest::mouseClick(dialog.Bok, Qt::LeftButton);
  });
  ASSERT_TRUE(op.ChooseModules(list));
  EXPECT_FALSE(list.Items[0].Checked);
  EXPECT_TRUE(list.Items[1].Checked);
  EXPECT_FALSE(list.Items[2].Checked);

  // Cancel leaves the list as it was and says so; a taller list makes a taller window.
  list.ListHeight = 68 + 2 * 16;
  WhenModal([&](QWidget&) {
    EXPECT_EQ(dialog.size(), QSize(944, 134));
    QTest::mouseClick(dialog.Bnone, Qt::LeftButton);
    QTest::mouseClick(dialog.Bcancel, Qt::LeftButton);
  });
  // Cancel returns false and keeps the checks from the earlier Ok, though None was clicked in the
  // dialog.
  EXPECT_FALSE(op.ChooseModules(list));
  EXPECT_TRUE(list.Items[1].Checked);
}

TEST(WindowOperator, ChooseFillsTheChooserAndReturnsTheValue) {
  QWidget owner;
  TISP_CH chooser(&owner);
  // Given a chooser, the operator fills that one: Choose sets caption and info, adds the entries
  // sorted, selects none and returns Confirmed with the value of the picked entry.
  QtOperator op(&owner, &chooser);
  EXPECT_EQ(&op.Chooser(), &chooser);
  WhenModal([&](QWidget& modal) {
    EXPECT_EQ(&modal, &chooser);
    EXPECT_EQ(chooser.windowTitle(), "Choose firmware");
    EXPECT_EQ(chooser.STinfo->text(), "File contains several firmwares. Please choose firmware to use.");
    EXPECT_EQ(ItemTexts(*chooser.CBhardware),
              (std::vector<QString>{" 1: Zone expander ZE-2", " 2: Keypad KP-1 v1.02", "10: Reader PR-6 v1.00"}));
    EXPECT_EQ(chooser.CBhardware->currentIndex(), -1);
    // After sorting, index 1 is " 2: Keypad KP-1 v1.02", whose value is 2.
    chooser.CBhardware->setCurrentIndex(1);
    QTest::mouseClick(chooser.Bok, Qt::LeftButton);
  });
  const ChoiceResult picked = op.Choose(FirmwareChoice());
  EXPECT_TRUE(picked.Confirmed);
  EXPECT_EQ(picked.Value, 2);
}

TEST(WindowOperator, ChooseWithPreselectionEmptyConfirmationAndCancel) {
  // Built with no chooser, the operator makes its own, reached through Chooser().
  QtOperator op(nullptr);
  ChoiceDialog dialog = FirmwareChoice();
  dialog.Caption = "Choose device";
  dialog.OkCaption = "&Take";
  dialog.CancelCaption = "&Leave";
  dialog.Preselected = 0;  // "10: Reader PR-6", the first entry as given
  WhenModal([&](QWidget&) {
    TISP_CH& chooser = op.Chooser();
    EXPECT_EQ(chooser.windowTitle(), "Choose device");
    EXPECT_EQ(chooser.Bok->text(), "&Take");
    EXPECT_EQ(chooser.Bcancel->text(), "&Leave");
    EXPECT_EQ(chooser.CBhardware->currentText(), "10: Reader PR-6 v1.00");
    // Return on the list confirms the preselected entry.
    QTest::keyClick(chooser.CBhardware, Qt::Key_Return);
  });
  ChoiceResult result = op.Choose(dialog);
  EXPECT_TRUE(result.Confirmed);
  EXPECT_EQ(result.Value, 10);

  // Without a preselection Ok confirms with no value; with one, Escape gives neither confirmation
  // nor value.
  dialog.Preselected.reset();
  WhenModal([&](QWidget&) { QTest::mouseClick(op.Chooser().Bok, Qt::LeftButton); });
  result = op.Choose(dialog);
  EXPECT_TRUE(result.Confirmed);
  EXPECT_EQ(result.Value, std::nullopt);

  dialog.Preselected = 1;
  WhenModal([&](QWidget&) { QTest::keyClick(op.Chooser().CBhardware, Qt::Key_Escape); });
  result = op.Choose(dialog);
  EXPECT_FALSE(result.Confirmed);
  EXPECT_EQ(result.Value, std::nullopt);
}

}  // namespace
}  // namespace quillon
