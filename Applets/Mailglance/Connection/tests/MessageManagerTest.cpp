/*
 * Checks how a mail and the list that holds it behave, by driving both through their public calls
 * and comparing UIDLs. A mail is filled by its constructor or by setters, enters a MessageManager
 * through addMessage, and from there is selected, marked read, erased, or moved to a second list
 * of deleted mails. The three helpers build mails and lists and reduce them to their UIDLs, so one
 * comparison checks content and order together. The tests share no state, as each builds its own
 * list.
 */
#include "Mailglance/Connection/MessageManager.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <vector>

namespace {

// Sets just the UIDL and a subject made from it, so "abc" gives "about abc"; the other fields keep
// their defaults.
POP3Message mailWithUIDL(const QString& uidl)
{
    POP3Message mail;
    mail.setUIDL(uidl);
    mail.setSubject(QStringLiteral("about ") + uidl);
    return mail;
}

// Keeps the list's order, so comparing the result also fails when the right mails stand in the
// wrong order.
QStringList uidls(const QList<POP3Message>& mails)
{
    QStringList ids;
    for (const POP3Message& mail : mails)
        ids << mail.UIDL();
    return ids;
}

// Goes through addMessage, so the ids must differ: a repeated one would be dropped and shift the
// indexes a test relies on.
MessageManager listOf(const QStringList& ids)
{
    MessageManager list;
    for (const QString& id : ids)
        list.addMessage(mailWithUIDL(id));
    return list;
}

TEST(POP3Message, MakesAMailOnlyFromACompleteSetAndClampsTheMode)
{
    // The body here is empty but not null, and the mail still counts as complete.
    const POP3Message complete(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral(""),
                               QStringLiteral("id"), 10);
    EXPECT_EQ(complete.from(), QStringLiteral("a"));
    EXPECT_EQ(complete.UIDL(), QStringLiteral("id"));
    EXPECT_EQ(complete.size(), 10);
    // A null body, unlike an empty one, leaves the whole mail at its defaults, the other arguments
    // included.
    const POP3Message noBody(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QString(),
                             QStringLiteral("id"), 10);
    EXPECT_TRUE(noBody.from().isNull());
    EXPECT_EQ(noBody.size(), 0);
    // A size of 0 has the same effect, even with all the texts given.
    const POP3Message noSize(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                             QStringLiteral("id"), 0);
    EXPECT_TRUE(noSize.UIDL().isNull());

    // Values outside 0 to 2 go to the opposite end: below the range gives 2, as for -5, and above
    // it gives 0, as for 3.
    const std::vector<std::pair<int, int>> modes = {{-5, 2}, {-1, 2}, {0, 0}, {1, 1}, {2, 2}, {3, 0}, {99, 0}};
    for (const auto& [given, stored] : modes) {
        POP3Message mail;
        mail.setMessageMode(given);
        EXPECT_EQ(mail.messageMode(), stored) << given;
    }
}

TEST(MessageManager, AddsEachUIDLOnceComparedExactly)
{
    MessageManager list;
    POP3Message mail = mailWithUIDL(QStringLiteral("abc"));
    // Marked read before it is added, so that the unread check below shows that adding resets the
    // state.
    mail.setReadState(true);
    list.addMessage(mail);
    list.addMessage(mailWithUIDL(QStringLiteral("abc")));
    list.addMessage(mailWithUIDL(QStringLiteral("ABC")));
    EXPECT_EQ(uidls(list.messages()), (QStringList{QStringLiteral("abc"), QStringLiteral("ABC")}));
    EXPECT_TRUE(list.messageAtIndex(0)->isNew());
    EXPECT_FALSE(list.messageAtIndex(0)->isRead()) << "an added mail is unread";
    EXPECT_TRUE(list.existsMessage(mailWithUIDL(QStringLiteral("ABC"))));
    EXPECT_FALSE(list.existsMessage(mailWithUIDL(QStringLiteral("Abc"))));
}

TEST(MessageManager, DeletingMovesMailsToTheWaitingList)
{
    // Deleting "b" keeps index 3, but the mail there changes from "d" to "e". Deleting "d" then
    // leaves a, c, e with index 0 selected, and deleteMsg(2) takes "e". The waiting list therefore
    // holds b, d, e, in the order of deletion.
    MessageManager list = listOf({"a", "b", "c", "d", "e"});
    list.selectMsgAtIndex(3);
    list.deleteMessageWithUIDL(QStringLiteral("b"));
    EXPECT_EQ(list.getSelectedMsgIndex(), 3) << "deleting by id keeps the selection";
    list.deleteMessage(mailWithUIDL(QStringLiteral("d")));
    EXPECT_EQ(list.getSelectedMsgIndex(), 0) << "deleting a mail selects the first";
    EXPECT_TRUE(list.deleteMsg(2));
    EXPECT_EQ(uidls(list.messages()), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_EQ(uidls(list.messagesDeleted()), (QStringList{QStringLiteral("b"), QStringLiteral("d"), QStringLiteral("e")}));
    EXPECT_TRUE(list.existsDeletedMessage(mailWithUIDL(QStringLiteral("d"))));
    EXPECT_EQ(list.deletedMessageAtIndex(1)->UIDL(), QStringLiteral("d"));
    EXPECT_EQ(list.deletedMessageAtIndex(3), nullptr);

    list.deleteMessageWithUIDL(QStringLiteral("zz"));
    EXPECT_EQ(list.deletedCount(), 3) << "an unknown id moves nothing";

    // Erasing touches the waiting list alone and takes just the ids named, so "d" stays.
    list.eraseDeletedWithUIDLs({QStringLiteral("b"), QStringLiteral("e")});
    EXPECT_EQ(uidls(list.messagesDeleted()), (QStringList{QStringLiteral("d")}));
    list.eraseAllDeletedMsg();
    EXPECT_EQ(list.deletedCount(), 0);
}

TEST(MessageManager, IndexesOutsideTheListFailWithALogLine)
{
    MessageManager list = listOf({"a", "b"});
    // With two mails, -1 and 2 are the nearest indexes outside the list on either side.
    for (const int index : {-1, 2, 50}) {
        EXPECT_FALSE(list.deleteMsg(index)) << index;
        EXPECT_FALSE(list.markRead(index)) << index;
        EXPECT_EQ(list.messageAtIndex(index), nullptr) << index;
        // Its result is not looked at here; the counts after the loop show that nothing was erased
        // or moved.
        list.eraseMsg(index);
    }
    EXPECT_EQ(list.msgCount(), 2);
    EXPECT_EQ(list.deletedCount(), 0);
}

TEST(MessageManager, FirstUnreadAndMarkedMailsRefreshed)
{
    MessageManager list = listOf({"a", "b", "c"});
    POP3Message unread;
    EXPECT_EQ(list.getFirstUnread(&unread), 0);
    EXPECT_EQ(unread.UIDL(), QStringLiteral("a"));
    ASSERT_TRUE(list.markRead(0));
    ASSERT_TRUE(list.markRead(1));
    EXPECT_EQ(list.getFirstUnread(&unread), 2);
    ASSERT_TRUE(list.markRead(2));
    // Filled with a known id first, to show that getFirstUnread leaves its output alone when it
    // finds no unread mail.
    unread = mailWithUIDL(QStringLiteral("kept"));
    EXPECT_EQ(list.getFirstUnread(&unread), 3) << "all read gives the count";
    EXPECT_EQ(unread.UIDL(), QStringLiteral("kept"));

    MessageManager marked;
    for (const char* id : {"a", "b", "c", "d"}) {
        POP3Message mail = mailWithUIDL(QString::fromLatin1(id));
        // The mode is set before the mail is added and has to survive addMessage, unlike the read
        // state, or refreshMessages would find nothing to move.
        if (mail.UIDL() == QLatin1String("b") || mail.UIDL() == QLatin1String("d"))
            mail.setMessageMode(POP3Message::kMarkedForDeletion);
        marked.addMessage(mail);
    }
    marked.refreshMessages();
    EXPECT_EQ(uidls(marked.messages()), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_EQ(uidls(marked.messagesDeleted()), (QStringList{QStringLiteral("b"), QStringLiteral("d")}));
}

TEST(MessageManager, SelectionStaysWithinTheList)
{
    // Each row: list size, steps ("n" next, "p" previous, "f" first, a digit
    // selects that index), the index after them, whether a mail is selected.
    struct Case {
        int size;
        const char* steps;
        int index;
        bool selected;
    };
    // The selection stops at both ends and does not wrap: with three mails "nnnn" goes 1, 2, 2, 2,
    // and "9" lands on 2. An empty list reports index 0 although no mail is selected.
    const std::vector<Case> cases = {
        {0, "nnp", 0, false},  {0, "5", 0, false},  {3, "", 0, true},  {3, "nnnn", 2, true},
        {3, "nnpppp", 0, true}, {3, "9", 2, true},   {3, "1f", 0, true}, {1, "np", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + c.steps);
        MessageManager list;
        for (int i = 0; i < c.size; ++i)
            list.addMessage(mailWithUIDL(QString::number(i)));
        // Any character other than n, p and f is taken as a digit, so a new kind of step needs its
        // own branch before the last one.
        for (const char* step = c.steps; *step; ++step) {
            if (*step == 'n')
                list.selectNextMsg();
            else if (*step == 'p')
                list.selectPrevMsg();
            else if (*step == 'f')
                list.selectFirstMsg();
            else
                list.selectMsgAtIndex(*step - '0');
        }
        EXPECT_EQ(list.getSelectedMsgIndex(), c.index);
        EXPECT_EQ(list.getSelectedMsg() != nullptr, c.selected);
    }

    // Erasing the selected last mail does not select "b" in its place.
    MessageManager shrinking = listOf({"a", "b", "c"});
    shrinking.selectMsgAtIndex(2);
    shrinking.eraseMsg(2);
    EXPECT_EQ(shrinking.getSelectedMsg(), nullptr) << "a selection beyond the end selects nothing";
}

} // namespace
