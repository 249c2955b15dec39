"""The card's data files through the real agent: EF 1001 and EF 1002
accounts (bulk and record by record), EF 0001, issuer and remark."""
import pytest

from readers import PLAIN

EF1001 = ["0000012010012345", "0000012010076543", "0000013010098765"]
EF1002 = ["000000000000012010012345", "000000000000013010098765"]
EIGHT_1001 = EF1001 + ["0000013010011111", "0000014010022222", "0000015010033333", "0000016010044444",
                       "0000017010055555"]
REMARK = "4E4F5256414C45204445424954" "00" "0123" "2030" "1231" "00000000000000000000"

SELECT_AID = bytes.fromhex("00A4040008A000000172950001")
SELECT_1001 = bytes.fromhex("00A40200021001")
READ_RUN_3 = bytes.fromhex("00B20305000000")




def mth(agent, command, *args):
    return agent.call("mth", command, *args)


def get(agent, command, *args):
    return agent.call("get", command, *args)


def accounts(agent, family):
    count = int(mth(agent, f"GetEF{family}TotalAccounts"))
    return [get(agent, f"GetEF{family}Account", i) for i in range(count)]


@pytest.fixture
def connected(readers, agent):
    def connect(profile=None):
        if profile:
            readers.swap(PLAIN, profile)
        assert mth(agent, "ConnectCard", PLAIN) == "0"
        readers.clear_apdu_log(PLAIN)
        return agent
    return connect


def test_accounts_read_in_bulk(readers, connected):
    agent = connected()
    assert mth(agent, "ListEF1001Accounts") == "0"
    assert readers.commands(PLAIN) == [SELECT_AID + b"\x00", SELECT_1001, READ_RUN_3]
    assert accounts(agent, "1001") == EF1001
    assert get(agent, "GetEF1001Account", 3) == ""
    assert mth(agent, "GetLastError") == str(0x1502)
    assert get(agent, "ListEF1001AccountString") == "".join(a + ";" for a in EF1001)
    assert mth(agent, "ListEF1002Accounts") == "0"
    assert accounts(agent, "1002") == EF1002
    assert get(agent, "ListEF1002AccountString") == "".join(a + ";" for a in EF1002)
    assert get(agent, "GetEF1002Account", 9) == ""
    assert mth(agent, "GetLastError") == str(0x1502)


def test_eight_accounts_and_the_always_empty_ninth_entry(readers, connected):
    agent = connected("eight_accounts")
    assert mth(agent, "ListEF1001Accounts") == "0"
    assert accounts(agent, "1001") == EIGHT_1001
    assert get(agent, "GetEF1001Account", 8) == ""


def test_record_of_sixteen_zeros_is_skipped(readers, connected):
    agent = connected("zero_account")
    assert mth(agent, "ListEF1001Accounts") == "0"
    assert accounts(agent, "1001") == [EF1001[0], EF1001[2]]


def test_one_by_one_reads_when_bulk_read_fails(readers, connected):
    agent = connected("bulk_read_fails")
    # Records 3..5 hold accounts, record 6 does not exist.
    assert mth(agent, "ListEF1001Accounts") == str(0x1202)
    assert accounts(agent, "1001") == EF1001
    reads = [c for c in readers.commands(PLAIN) if c[:2] == b"\x00\xB2"]
    assert reads == [READ_RUN_3] + [bytes([0, 0xB2, n, 4, 0x12]) for n in (3, 4, 5, 6)]
    # The string form reports the same failure with an empty answer.
    assert get(agent, "ListEF1001AccountString") == ""
    assert mth(agent, "GetLastError") == str(0x1202)
    assert mth(agent, "ListEF1002Accounts") == str(0x1202)
    assert accounts(agent, "1002") == EF1002


def test_a_new_listing_forgets_the_last_cards_accounts(readers, connected):
    agent = connected("eight_accounts")
    assert mth(agent, "ListEF1001Accounts") == "0"
    agent = connected("zero_account")
    assert mth(agent, "ListEF1001Accounts") == "0"
    assert get(agent, "GetEF1001Account", 5) == ""


def test_card_holder_data_of_ef0001(readers, connected):
    agent = connected()
    assert mth(agent, "QuiryEF0001") == "0"
    assert readers.commands(PLAIN) == [SELECT_AID + b"\x00", bytes.fromhex("00A40200020001"),
                                       bytes.fromhex("00B2010415"), bytes.fromhex("00B2020410")]
    assert [get(agent, "GetEF0001" + field) for field in
            ("Issuer", "Account", "SerialNo", "ExpireDate", "HolderID", "BornDate")] == \
        ["99800000", "00000001201001234500", "01", "20301231", "41313233343536373839", "19900101"]


def test_issuer_and_remark(readers, connected):
    agent = connected()
    assert get(agent, "GetIssuerBank") == "99800000"
    assert get(agent, "GetICCRemark") == REMARK
    assert len(REMARK) == 60


def test_t0_card_gives_the_same_answers_through_get_response(readers, connected):
    agent = connected("demo_t0")
    assert get(agent, "ReadCardSN") == "9980012345678901"
    # The run read goes out with its three length bytes on T=0 too, which a
    # T=0 card refuses; the record-by-record read then ends at the first
    # missing record, with the accounts before it kept.
    assert mth(agent, "ListEF1001Accounts") == str(0x1202)
    assert READ_RUN_3 in readers.commands(PLAIN)
    assert accounts(agent, "1001") == EF1001
    assert mth(agent, "QuiryEF0001") == "0"
    assert get(agent, "GetEF0001ExpireDate") == "20301231"
    assert get(agent, "GetICCRemark") == REMARK
    commands = readers.commands(PLAIN)
    # T=0: SELECT with data goes without Le and its answer is fetched.
    assert SELECT_AID in commands
    assert any(c[:4] == b"\x00\xC0\x00\x00" for c in commands)


def test_file_commands_without_a_connection_fail(readers, agent):
    assert mth(agent, "ListEF1001Accounts") == str(0x1200)
    assert mth(agent, "QuiryEF0001") == str(0x1001200)
    assert get(agent, "GetIssuerBank") == ""
    assert mth(agent, "GetLastError") == str(0x1200)
