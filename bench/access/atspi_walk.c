/* The floor for "axtree": a plain libatspi walk of the first window of one process, reading per
 * element what the snapshot reads (role, name, description, states, extents, text or value,
 * children). Prints elements and milliseconds. atspi_walk <pid> [max-elements] */
#include <atspi/atspi.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* visit walks the tree depth first and frees what each getter returns, so the elapsed time is
   mostly the cost of the requests. main searches the desktop's children for the process, then
   times a single walk from that application's first child. The two share count, which is both the
   printed tally and the budget that ends the recursion, so maxCount must be set before the walk
   starts. */
static long count, maxCount;

static void visit(AtspiAccessible *a, int depth) {
    /* Both limits are tested before counting: depths 0 to 40 are visited, and with a maximum of
       6000 the 6001st element returns here uncounted. */
    if (count >= maxCount || depth > 40) return;
    count++;
    AtspiRole role = atspi_accessible_get_role(a, NULL);
    g_free(atspi_accessible_get_name(a, NULL));
    g_free(atspi_accessible_get_description(a, NULL));
    AtspiStateSet *states = atspi_accessible_get_state_set(a);
    if (states) g_object_unref(states);
    AtspiComponent *c = atspi_accessible_get_component_iface(a);
    if (c) {
        g_free(atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, NULL));
        g_object_unref(c);
    }
    if (role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_TEXT) {
        AtspiText *t = atspi_accessible_get_text_iface(a);
        if (t) {
            /* An end offset of -1 asks for everything up to the end of the text. */
            g_free(atspi_text_get_text(t, 0, -1, NULL));
            g_object_unref(t);
        }
    }
    /* The menu bar itself has been counted and read by now; only its subtree stays out of the
       figures. */
    if (role == ATSPI_ROLE_MENU_BAR) return;
    int n = atspi_accessible_get_child_count(a, NULL);
    for (int i = 0; i < n; i++) {
        AtspiAccessible *ch = atspi_accessible_get_child_at_index(a, i, NULL);
        if (ch) {
            visit(ch, depth + 1);
            g_object_unref(ch);
        }
    }
}

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    int pid = atoi(argv[1]);
    maxCount = argc > 2 ? atol(argv[2]) : 6000;
    atspi_init();
    atspi_set_timeout(1000, -1);
    AtspiAccessible *desktop = atspi_get_desktop(0);
    int n = atspi_accessible_get_child_count(desktop, NULL);
    for (int i = 0; i < n; i++) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, NULL);
        if (!app || (int)atspi_accessible_get_process_id(app, NULL) != pid) continue;
        AtspiAccessible *win = atspi_accessible_get_child_at_index(app, 0, NULL);
        struct timespec t0, t1;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        visit(win, 0);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        printf("%ld %.1f\n", count, (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6);
        return 0;
    }
    return 1;
}
