import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountStatus } from "../../model/types";
import { installFakeBridge, removeFakeBridge, type FakeBridge } from "../../testing/fakeBridge";
import { AccountFeedbackDialog, SIGNED_OUT } from "./AccountFeedbackDialog";

const SIGNED_IN: AccountStatus = { loggedIn: true, sub: "sub-1", name: "小明", email: "xm@example.com", role: "" };
const SUMMARY = { version: "1.1.13", platform: "windows", monitors: 2, codecs: ["H.264"] };

let bridge: FakeBridge;
let notices: string[];
let unread: number[];
let accounts: AccountStatus[];

function Harness({ initial, startOpen = true }: { initial: AccountStatus; startOpen?: boolean }) {
  const [account, setAccount] = useState(initial);
  const [open, setOpen] = useState(startOpen);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        open-dialog
      </button>
      <AccountFeedbackDialog
        open={open}
        onClose={() => setOpen(false)}
        account={account}
        onAccountChanged={(a) => {
          accounts.push(a);
          setAccount(a);
        }}
        onUnreadChanged={(n) => unread.push(n)}
        diagnosticsSummary={SUMMARY}
        onNotify={(m) => notices.push(m)}
      />
    </>
  );
}

const settle = () => act(async () => {});
const banner = () => screen.queryByRole("alert")?.textContent ?? null;
const calls = (name: string) => bridge.calls.filter((c) => c.command === name).map((c) => c.args);

beforeEach(() => {
  bridge = installFakeBridge();
  notices = [];
  unread = [];
  accounts = [];
});
afterEach(() => {
  removeFakeBridge();
  vi.restoreAllMocks();
});

describe("account and feedback dialog", { timeout: 30000 }, () => {
  it("signs in, notifies and moves to the feedback tab; a refused sign-in shows the native text in the banner", async () => {
    bridge.errors.login_qova_account = "账号或密码错误";
    render(<Harness initial={SIGNED_OUT} />);
    expect(screen.getByRole("dialog", { name: "QOVA 账号与意见反馈中心" })).toBeTruthy();
    fireEvent.change(screen.getByLabelText("通行证账号"), { target: { value: "xm" } });
    fireEvent.change(screen.getByLabelText("登录密码"), { target: { value: "secret1" } });
    fireEvent.click(screen.getByRole("button", { name: "立即登录" }));
    await settle();
    expect(banner()).toBe("账号或密码错误");
    expect(notices).toEqual([]);
    expect((screen.getByLabelText("登录密码") as HTMLInputElement).value).toBe("secret1");

    delete bridge.errors.login_qova_account;
    bridge.replies.login_qova_account = SIGNED_IN;
    fireEvent.click(screen.getByRole("button", { name: "立即登录" }));
    await settle();
    expect(calls("login_qova_account").at(-1)).toEqual({ accountId: "xm", password: "secret1" });
    expect(accounts).toEqual([SIGNED_IN]);
    expect(notices).toEqual(["QOVA 通行证登录成功"]);
    expect(banner()).toBeNull();
    expect(screen.getByRole("button", { name: "通行证 (小明)" })).toBeTruthy();
    expect(screen.getByLabelText("反馈详细内容")).toBeTruthy();
  });

  it("registers with an empty e-mail sent as empty text", async () => {
    bridge.replies.register_qova_account = SIGNED_IN;
    render(<Harness initial={SIGNED_OUT} />);
    fireEvent.click(screen.getByRole("button", { name: "免费注册账号" }));
    expect(screen.getByPlaceholderText("设置用户名（至少 3 位）")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("通行证账号"), { target: { value: "newbie" } });
    fireEvent.change(screen.getByLabelText("登录密码"), { target: { value: "secret12" } });
    fireEvent.click(screen.getByRole("button", { name: "注册并登录" }));
    await settle();
    expect(calls("register_qova_account")).toEqual([{ username: "newbie", password: "secret12", email: "" }]);
    expect(notices).toEqual(["注册并登录成功"]);
  });

  it("enables sending at four characters after trimming and sends the content with its blanks", async () => {
    bridge.replies.submit_app_feedback = { message: "" };
    bridge.replies.list_my_feedbacks = { items: [], unread_count: 0 };
    render(<Harness initial={SIGNED_IN} />);
    const send = () => document.querySelector("button[type=submit]") as HTMLButtonElement;
    const content = screen.getByLabelText("反馈详细内容");
    fireEvent.change(content, { target: { value: "  abc  " } });
    expect(send().disabled).toBe(true);
    fireEvent.change(content, { target: { value: "  abcd  " } });
    expect(send().disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "问题反馈" }));
    fireEvent.click(screen.getByRole("button", { name: "3星" }));
    fireEvent.change(screen.getByLabelText("反馈标题"), { target: { value: " 标题 " } });
    fireEvent.change(screen.getByLabelText("联系方式"), { target: { value: "wx:1" } });
    fireEvent.click(screen.getByLabelText(/附带脱敏运行环境摘要/));
    fireEvent.click(send());
    await settle();
    expect(calls("submit_app_feedback")).toEqual([
      {
        input: {
          category: "bug",
          rating: 3,
          title: " 标题 ",
          content: "  abcd  ",
          contact: "wx:1",
          includeDiagnostics: false,
          diagnosticsSummary: SUMMARY,
        },
      },
    ]);
    expect(notices).toEqual(["感谢反馈，工单已提交！"]);
    // the mine tab opens and loads the list
    expect(calls("list_my_feedbacks")).toHaveLength(1);
    expect(screen.getByText("您还没有提交过意见反馈，欢迎随时告诉我们您的建议！")).toBeTruthy();
    // title and content cleared, the rest kept
    fireEvent.click(screen.getAllByRole("button", { name: "提交意见反馈" })[0]);
    expect((screen.getByLabelText("反馈详细内容") as HTMLTextAreaElement).value).toBe("");
    expect((screen.getByLabelText("联系方式") as HTMLInputElement).value).toBe("wx:1");
    expect(screen.getByRole("button", { name: "问题反馈" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("lists tickets, marks them read only when some are unread, and shows statuses and replies", async () => {
    bridge.replies.list_my_feedbacks = {
      unread_count: 3,
      items: [
        { id: 1, ticket_no: "FB-1", created_at: "2026-12-01", status: "RESOLVED", title: "卡顿", content: "第一行\n第二行", admin_reply: "已修复", replied_at: "2026-12-02" },
        { id: 2, ticket_no: "FB-2", created_at: "2026-12-03", status: "WAITING_USER", title: "", content: "没有回复", admin_reply: null },
      ],
    };
    render(<Harness initial={SIGNED_IN} />);
    fireEvent.click(screen.getByRole("button", { name: "我的反馈与回复" }));
    await settle();
    expect(calls("mark_feedback_read")).toEqual([{ feedbackId: null, all: true }]);
    expect(unread).toEqual([0]);
    expect(screen.getByText("共 2 条记录")).toBeTruthy();
    expect(screen.getByText("已解决").classList.contains("resolved")).toBe(true);
    expect(screen.getByText("WAITING_USER")).toBeTruthy();
    expect(document.querySelectorAll(".ticket-reply")).toHaveLength(1);
    expect(document.querySelector(".ticket-reply")!.textContent).toBe("官方回复（2026-12-02）：已修复");

    bridge.replies.list_my_feedbacks = { unread_count: 0, items: [] };
    fireEvent.click(screen.getByRole("button", { name: "刷新" }));
    await settle();
    expect(calls("mark_feedback_read")).toHaveLength(1);
    bridge.errors.list_my_feedbacks = "反馈查询失败: 503";
    fireEvent.click(screen.getByRole("button", { name: "刷新" }));
    await settle();
    expect(banner()).toBe("反馈查询失败: 503");
  });

  it("deletes only with a password, then signs out with the returned text", async () => {
    bridge.replies.delete_qova_account = "账号已注销";
    render(<Harness initial={SIGNED_IN} />);
    fireEvent.click(screen.getByRole("button", { name: "通行证 (小明)" }));
    expect(screen.getByText("xm@example.com · 角色 USER")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "申请注销 QOVA 账号（个保法合规）" }));
    fireEvent.click(screen.getByRole("button", { name: "确认永久注销账号" }));
    await settle();
    expect(banner()).toBe("请输入当前登录密码以确认永久注销");
    expect(calls("delete_qova_account")).toHaveLength(0);
    fireEvent.change(screen.getByLabelText("确认注销密码"), { target: { value: "pw123456" } });
    fireEvent.click(screen.getByRole("button", { name: "确认永久注销账号" }));
    await settle();
    expect(calls("delete_qova_account")).toEqual([{ password: "pw123456" }]);
    expect(accounts).toEqual([SIGNED_OUT]);
    expect(unread).toEqual([0]);
    expect(notices).toEqual(["账号已注销"]);
    expect(screen.getByRole("button", { name: "登录 / 注册" }).getAttribute("aria-pressed")).toBe("true");
  });

  it.each([
    [SIGNED_IN, "小明", "xm@example.com · 角色 USER"],
    [{ ...SIGNED_IN, name: "", email: "", role: "ADMIN" }, "sub-1", "QOVA 统一通行证已认证 · 角色 ADMIN"],
  ])("names the signed-in account by name or sub, with its e-mail and role line", (account, name, line) => {
    render(<Harness initial={account} />);
    fireEvent.click(screen.getByRole("button", { name: `通行证 (${account.name})` }));
    expect(screen.getByText(name, { selector: "strong" })).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
  });

  it("a failed sign-out changes nothing", async () => {
    bridge.errors.logout_qova_account = "无法删除本地凭据";
    render(<Harness initial={SIGNED_IN} />);
    fireEvent.click(screen.getByRole("button", { name: "通行证 (小明)" }));
    fireEvent.click(screen.getByRole("button", { name: "退出登录" }));
    await settle();
    expect(banner()).toBe("无法删除本地凭据");
    expect(accounts).toEqual([]);
    expect(notices).toEqual([]);
    delete bridge.errors.logout_qova_account;
    fireEvent.click(screen.getByRole("button", { name: "退出登录" }));
    await settle();
    expect(accounts).toEqual([SIGNED_OUT]);
    expect(notices).toEqual(["已安全退出 QOVA 通行证"]);
  });

  it("opens on the account tab while signed out, keeps the forms between openings and clears the error", async () => {
    bridge.errors.login_qova_account = "网络不可用";
    render(<Harness initial={SIGNED_OUT} />);
    fireEvent.click(screen.getByRole("button", { name: "我的反馈与回复" }));
    expect(screen.getByText("登录后可查看您的历史反馈工单与官方处理回复。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "前往登录" }));
    fireEvent.change(screen.getByLabelText("通行证账号"), { target: { value: "kept" } });
    fireEvent.change(screen.getByLabelText("登录密码"), { target: { value: "secret1" } });
    fireEvent.click(screen.getByRole("button", { name: "立即登录" }));
    await settle();
    expect(banner()).toBe("网络不可用");
    fireEvent.click(screen.getByRole("button", { name: "提交意见反馈" }));
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "open-dialog" }));
    expect(banner()).toBeNull();
    expect((screen.getByLabelText("通行证账号") as HTMLInputElement).value).toBe("kept");
  });
});
