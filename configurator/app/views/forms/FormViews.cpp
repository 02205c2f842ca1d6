// The item forms by the class names the tables give.
#include "configurator/app/views/forms/CAlarmViews.h"
#include "configurator/app/views/forms/CDataItemView.h"
#include "configurator/app/views/forms/CDeviceView.h"
#include "configurator/app/views/forms/CFolderViews.h"
#include "configurator/app/views/forms/CSimpleViews.h"

namespace configapp {

// Pairs eleven class names with the instance of CTagView::Make for the class of that name, so a
// form can be made from text alone. The strings are lookup keys and have to match what the tables
// hold letter for letter. Nothing here ties a string to its template argument, so a new form needs
// both written out correctly on one line.
void RegisterFormViews(CViewClasses& classes)
{
    classes.Register("CDataItemView", &CTagView::Make<CDataItemView>);
    classes.Register("CTemplate2DataItemView", &CTagView::Make<CTemplate2DataItemView>);
    classes.Register("CDeviceView", &CTagView::Make<CDeviceView>);
    classes.Register("CDeviceParametersView", &CTagView::Make<CDeviceParametersView>);
    classes.Register("CFolder1View", &CTagView::Make<CFolder1View>);
    classes.Register("CTemplateFolderRootView", &CTagView::Make<CTemplateFolderRootView>);
    classes.Register("CTemplateFolderView", &CTagView::Make<CTemplateFolderView>);
    classes.Register("CSignalView", &CTagView::Make<CSignalView>);
    classes.Register("CConversionView", &CTagView::Make<CConversionView>);
    classes.Register("CLimitAlarmView", &CTagView::Make<CLimitAlarmView>);
    classes.Register("CDigitalAlarmView", &CTagView::Make<CDigitalAlarmView>);
}

} // namespace configapp
