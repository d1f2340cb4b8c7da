// A module that is not the Qt WebEngine module: it lacks the function that makes the view.

extern "C" int taverin_something_else()
{
    return 0;
}
