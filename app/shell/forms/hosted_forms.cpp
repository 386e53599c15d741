/*
 * Creates the main window's panes and dialogs in the registry and fills the window's links with
 * lambdas that call them. Some forms are made at once, while others are wrapped in functions that
 * produce them on demand. Construction follows the dependencies: the content host comes first,
 * then the content pane that takes it, then the topic manager that takes both. The links hold
 * references, so the objects behind them have to stay alive as long as the window can call them.
 */
#include "app/shell/forms/hosted_forms.h"

#include <functional>
#include <memory>

#include <QLabel>
#include <QTextEdit>
#include <QTreeWidget>

#include "app/shell/form_registry.h"
#include "app/shell/forms/about.h"
#include "app/shell/forms/comp_detail.h"
#include "app/shell/forms/content_manager.h"
#include "app/shell/forms/copy_template.h"
#include "app/shell/forms/create_hyperlink.h"
#include "app/shell/forms/deferred_form.h"
#include "app/shell/forms/edit_template.h"
#include "app/shell/forms/insert_field.h"
#include "app/shell/forms/main_window.h"
#include "app/shell/forms/main_window_content_host.h"
#include "app/shell/forms/select_text_color.h"
#include "app/shell/forms/template_manager.h"
#include "app/shell/forms/topic_manager.h"
#include "app/shell/forms/topic_props.h"
#include "app/shell/forms/topic_tree.h"
#include "app/shell/forms/verify_open_hyperlink.h"
#include "platform/qt/first_paint.h"
#include "platform/qt/form_placement.h"
#include "platform/qt/percent_splitter.h"

namespace kestrova {

namespace {

// A detail pane, docked below the content by its first part: made after the
// first frame or by that part (deferred_form.h).
template <class T>
std::function<TCompDetail*()> DeferredDetailPane(TFormRegistry& forms, TGlobal& global, TData& data,
                                                 TMainWindow& window, QWidget& container) {
  // The maker runs after this function has returned, so it holds references to the caller's
  // objects, not to locals.
  const auto pane = DeferredForm<T>(forms, window, [&forms, &global, &data, &window, &container]() -> T& {
    T& made = forms.Add(std::make_unique<T>(global, data, window.Printer(), container));
    made.OpenHyperlink = [&window](const std::string& url) { window.OpenHyperlink(url); };
    return made;
  });
  // Widens T* to TCompDetail*, so the left and the right pane are passed to the content host as
  // one function type.
  return [pane]() -> TCompDetail* { return pane(); };
}

// A dialog made with the window as its parent, after the first frame or at
// its first use (deferred_form.h).
template <class T>
std::function<T*()> DeferredDialog(TFormRegistry& forms, TMainWindow& window) {
  return DeferredForm<T>(
      forms, window, [&forms, &window]() -> T& { return forms.Add(std::make_unique<T>(&window)); });
}

// The template manager and the dialogs it opens.
TTemplateManager& MakeTemplateDialogs(TFormRegistry& forms, TData& data, TMainWindow& window,
                                      TCreateHyperlink& createHyperlink,
                                      TSelectTextColor& selectTextColor) {
  // The editor takes the field dialog by reference, and the manager takes the editor and the copy
  // dialog. Each must therefore be in the registry before the form that uses it.
  auto& insertField = forms.Add(std::make_unique<TInsertField>(data, &window));
  auto& copyTemplate = forms.Add(std::make_unique<TCopyTemplate>(data, &window));
  auto& editTemplate = forms.Add(std::make_unique<TEditTemplate>(data, insertField, createHyperlink,
                                                                 selectTextColor, &window));
  return forms.Add(std::make_unique<TTemplateManager>(data, editTemplate, copyTemplate, &window));
}

// Joins the window's topic commands to the topic manager. The lambdas capture it by reference and
// look nothing up, so it must not be replaced once they are set.
void LinkTopicCommands(TTopicManager& topics, TMainWindow& window) {
  window.Links.ShowStartTopic = [&topics](int32_t topicId) { topics.ShowTopic(topicId); };
  window.Links.CreateNewTopic = [&topics] { topics.CreateNewTopic(); };
  window.Links.CreateNewSubtopic = [&topics] { topics.CreateNewSubtopic(); };
  window.Links.DeleteTopic = [&topics] { topics.DeleteTopic(); };
  window.Links.MoveTopicUp = [&topics] { topics.MoveTopicUp(); };
  window.Links.MoveTopicDown = [&topics] { topics.MoveTopicDown(); };
}

void LinkContentPane(TContentManager& content, TMainWindow& window) {
  window.Links.DisplayContent = [&content](int32_t topicId) { content.DisplayContent(topicId); };
  window.Links.CheckSaveDocument = [&content] { content.CheckSaveDocument(); };
  window.Links.ShowCompDetailLeft = [&content] { content.GridCompsDblClick(); };
  window.Links.StartContentShown = [&content] { content.FrontPageShown(); };
  // Asks for the focus at the moment of the call. The window uses the answer to decide whether a
  // cut or paste concerns the document.
  window.Links.DocumentEditorFocused = [&content] { return content.EditRTFDoc->hasFocus(); };
  window.Links.MarkDocumentModified = [&content] { content.MarkDocumentModified(); };
}

}  // namespace

void MakeHostedForms(TFormRegistry& forms, TGlobal& global, TData& data, TMainWindow& window) {
  // The dialogs only a command opens are made after the first frame.
  window.Links.About = DeferredForm<TAbout>(forms, window, [&forms, &global, &window]() -> TAbout& {
    return forms.Add(std::make_unique<TAbout>(global, &window));
  });
  const auto selectTextColor = DeferredDialog<TSelectTextColor>(forms, window);
  const auto createHyperlink = DeferredDialog<TCreateHyperlink>(forms, window);
  // The returned function is not kept, since no link set here opens this dialog.
  DeferredDialog<TVerifyOpenHyperlink>(forms, window);
  // The host receives functions and not forms, so the detail panes and both dialogs need not exist
  // yet.
  auto& host = forms.Add(std::make_unique<TMainWindowContentHost>(
      global, window,
      DeferredDetailPane<TCompDetailLeft>(forms, global, data, window, *window.PanCompDetailLeft),
      DeferredDetailPane<TCompDetailRight>(forms, global, data, window, *window.PanCompDetailRight),
      selectTextColor, createHyperlink));
  auto& content = forms.Add(std::make_unique<TContentManager>(global, data, host));
  LinkContentPane(content, window);
  // The list's grid, if the first frame did without it.
  AfterFirstPaint(window, [&content] { content.GridComps(); });
  window.Links.TemplateManager = DeferredForm<TTemplateManager>(
      forms, window,
      [&forms, &data, &window, createHyperlink, selectTextColor]() -> TTemplateManager& {
        return MakeTemplateDialogs(forms, data, window, *createHyperlink(), *selectTextColor());
      });

  // The window's own tree: docked and filled when the window first shows.
  auto& mListTopics = forms.Add(std::make_unique<TTopicTree>(data));
  auto& topics = forms.Add(std::make_unique<TTopicManager>(global, data, mListTopics, content, host));
  LinkTopicCommands(topics, window);
  // The properties are the selected topic's, and its node shows what OK kept.
  const auto makeTopicProps = [&forms, &data, &window, &topics]() -> TTopicProps& {
    // The dialog is sender and context in one, so the connection ends with it. The topic manager
    // has to exist first, as the handler refers to it.
    auto& made = forms.Add(std::make_unique<TTopicProps>(data, &window));
    QObject::connect(&made, &QDialog::accepted, &made, [&topics] { topics.ShowSelectedTopic(); });
    return made;
  };
  const auto topicProps = DeferredForm<TTopicProps>(forms, window, makeTopicProps);
  window.Links.TopicProps = [&topics, topicProps]() -> QDialog* {
    // The topic is located before the dialog is handed out. With none located the link returns
    // null, and the window then shows nothing.
    return topics.LocateSelectedTopic() ? topicProps() : nullptr;
  };
  window.Links.DockPanes = [&window, &mListTopics, &content] {
    // The tree is filled before it is embedded, and expandAll comes last because it opens only
    // nodes that already exist.
    mListTopics.PopulateTree(window.ImageList());
    EmbedForm(*window.PanTopicTree, &mListTopics);
    EmbedForm(window.SplitterTop->LowerRight(), &content);
    mListTopics.Control().expandAll();
  };
}

}  // namespace kestrova
