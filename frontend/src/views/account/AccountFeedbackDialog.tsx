// The account and feedback modal: sign in or register, sign out, delete the
// account, send feedback, read one's tickets with the replies. It stays
// mounted while closed, so the forms keep what was typed.
import { CheckCircle2, Send, User } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { CommandClient, FEEDBACK_CATEGORIES, FEEDBACK_STATUS_LABELS, errorText } from "../../bridge/commands";
import type { AccountStatus, FeedbackTicket } from "../../model/types";
import { Modal, ModalHeader } from "../../ui/Modal";
import "./account.css";

export const SIGNED_OUT: AccountStatus = { loggedIn: false, sub: "", name: "", email: "", role: "" };

export interface AccountFeedbackDialogProps {
  open: boolean;
  onClose: () => void;
  account: AccountStatus;
  onAccountChanged: (account: AccountStatus) => void;
  onUnreadChanged: (count: number) => void;
  diagnosticsSummary: unknown;
  onNotify: (message: string) => void;
}

type Tab = "account" | "feedback" | "mine";

const TITLE = "QOVA 账号与意见反馈中心";

export function AccountFeedbackDialog(props: AccountFeedbackDialogProps) {
  const { open, onClose, account, onAccountChanged, onUnreadChanged, diagnosticsSummary, onNotify } = props;
  const signedIn = account.loggedIn;
  const [tab, setTab] = useState<Tab>(() => (signedIn ? "feedback" : "account"));
  const [mode, setMode] = useState<"login" | "register">("login");
  const [accountId, setAccountId] = useState("");
  const [password, setPassword] = useState("");
  const [email, setEmail] = useState("");
  const [category, setCategory] = useState("feature");
  const [rating, setRating] = useState(5);
  const [title, setTitle] = useState("");
  const [content, setContent] = useState("");
  const [contact, setContact] = useState("");
  const [includeDiagnostics, setIncludeDiagnostics] = useState(true);
  const [tickets, setTickets] = useState<FeedbackTicket[]>([]);
  const [loading, setLoading] = useState(false);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deletePassword, setDeletePassword] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    if (!open) return;
    setError("");
    if (!signedIn) setTab("account");
    // only on opening: the tab a signed-in user left stays
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const loadTickets = async () => {
    setLoading(true);
    try {
      const list = await CommandClient.listMyFeedbacks();
      setTickets(Array.isArray(list?.items) ? list.items : []);
      if ((list?.unread_count ?? 0) > 0) {
        await CommandClient.markFeedbackRead(null, true);
        onUnreadChanged(0);
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  };

  useEffect(() => {
    if (open && tab === "mine" && signedIn) void loadTickets();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, tab, signedIn]);

  const signedOut = () => {
    onAccountChanged(SIGNED_OUT);
    onUnreadChanged(0);
    setTickets([]);
    setTab("account");
  };

  const submitAccount = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError("");
    try {
      const status =
        mode === "login"
          ? await CommandClient.loginQovaAccount(accountId, password)
          : await CommandClient.registerQovaAccount(accountId, password, email);
      onAccountChanged(status);
      setPassword("");
      onNotify(mode === "login" ? "QOVA 通行证登录成功" : "注册并登录成功");
      setTab("feedback");
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const signOut = async () => {
    try {
      await CommandClient.logoutQovaAccount();
    } catch (err) {
      setError(errorText(err));
      return;
    }
    signedOut();
    onNotify("已安全退出 QOVA 通行证");
  };

  const deleteAccount = async () => {
    if (!deletePassword) {
      setError("请输入当前登录密码以确认永久注销");
      return;
    }
    setBusy(true);
    setError("");
    try {
      const message = await CommandClient.deleteQovaAccount(deletePassword);
      setDeletePassword("");
      setDeleteOpen(false);
      signedOut();
      onNotify(String(message ?? ""));
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const submitFeedback = async (e: FormEvent) => {
    e.preventDefault();
    if (!signedIn) {
      setTab("account");
      setError("请先登录 QOVA 账号后再提交意见反馈");
      return;
    }
    setBusy(true);
    setError("");
    try {
      const reply = await CommandClient.submitAppFeedback({
        category,
        rating,
        title,
        content,
        contact,
        includeDiagnostics,
        diagnosticsSummary,
      });
      setTitle("");
      setContent("");
      onNotify(typeof reply?.message === "string" && reply.message ? reply.message : "感谢反馈，工单已提交！");
      setTab("mine");
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  if (!open) return null;

  const accountTab = signedIn ? (
    <div className="account-panel">
      <div className="account-card">
        <CheckCircle2 size={20} aria-hidden="true" className="account-ok" />
        <div>
          <strong>{account.name || account.sub}</strong>
          <p className="muted">
            {`${account.email || "QOVA 统一通行证已认证"} · 角色 ${account.role || "USER"}`}
          </p>
        </div>
        <button type="button" className="btn" onClick={() => void signOut()}>
          退出登录
        </button>
      </div>
      <hr className="account-divider" />
      <button type="button" className="btn danger" aria-expanded={deleteOpen} onClick={() => setDeleteOpen((o) => !o)}>
        申请注销 QOVA 账号（个保法合规）
      </button>
      {deleteOpen ? (
        <div className="account-delete">
          <p>注销后将永久停用通行证并吊销全部设备会话（本地壁纸文件不受影响）。请输入当前登录密码确认：</p>
          <input
            type="password"
            className="select account-danger-input"
            aria-label="确认注销密码"
            placeholder="输入当前密码以确认永久注销"
            autoComplete="current-password"
            value={deletePassword}
            onChange={(e) => setDeletePassword(e.target.value)}
          />
          <button type="button" className="btn account-danger-btn" disabled={busy} onClick={() => void deleteAccount()}>
            {busy ? "正在注销…" : "确认永久注销账号"}
          </button>
        </div>
      ) : null}
    </div>
  ) : (
    <form className="account-form" onSubmit={(e) => void submitAccount(e)}>
      <div className="account-modes">
        <button type="button" className={`btn small${mode === "login" ? " primary" : ""}`} aria-pressed={mode === "login"} onClick={() => setMode("login")}>
          通行证登录
        </button>
        <button type="button" className={`btn small${mode === "register" ? " primary" : ""}`} aria-pressed={mode === "register"} onClick={() => setMode("register")}>
          免费注册账号
        </button>
      </div>
      <p className="muted">使用 QOVA 统一通行证登录后，即可在全平台软件内提交意见反馈并实时接收研发官方回复。</p>
      <input
        className="select"
        aria-label="通行证账号"
        required
        autoComplete="username"
        placeholder={mode === "login" ? "用户名 / 邮箱 / 手机号" : "设置用户名（至少 3 位）"}
        value={accountId}
        onChange={(e) => setAccountId(e.target.value)}
      />
      {mode === "register" ? (
        <input
          className="select"
          inputMode="email"
          aria-label="电子邮箱"
          autoComplete="email"
          placeholder="电子邮箱（选填，用于找回与回复通知）"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
      ) : null}
      <input
        type="password"
        className="select"
        aria-label="登录密码"
        required
        autoComplete={mode === "login" ? "current-password" : "new-password"}
        placeholder="登录密码（至少 6 位）"
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      <button type="submit" className="btn primary" disabled={busy}>
        {busy ? "正在认证…" : mode === "login" ? "立即登录" : "注册并登录"}
      </button>
    </form>
  );

  const feedbackTab = signedIn ? (
    <form className="account-form" onSubmit={(e) => void submitFeedback(e)}>
      <div className="account-modes" role="group" aria-label="反馈类型">
        {FEEDBACK_CATEGORIES.map((c) => (
          <button
            key={c.id}
            type="button"
            className={`btn small${category === c.id ? " primary" : ""}`}
            aria-pressed={category === c.id}
            onClick={() => setCategory(c.id)}
          >
            {c.label}
          </button>
        ))}
      </div>
      <div className="account-rating">
        <span>当前体验满意度</span>
        {[1, 2, 3, 4, 5].map((n) => (
          <button
            key={n}
            type="button"
            className={`account-star${n <= rating ? " lit" : ""}`}
            aria-label={`${n}星`}
            aria-pressed={n <= rating}
            onClick={() => setRating(n)}
          >
            ★
          </button>
        ))}
      </div>
      <input
        className="select"
        aria-label="反馈标题"
        placeholder="简短标题（选填）"
        maxLength={120}
        value={title}
        onChange={(e) => setTitle(e.target.value)}
      />
      <textarea
        className="select account-content"
        aria-label="反馈详细内容"
        rows={5}
        maxLength={5000}
        required
        placeholder="请描述您遇到的问题、复现步骤或期望新增的壁纸功能（至少 4 个字）"
        value={content}
        onChange={(e) => setContent(e.target.value)}
      />
      <input
        className="select"
        aria-label="联系方式"
        placeholder="补充联系方式（选填，邮箱 / 微信）"
        maxLength={120}
        value={contact}
        onChange={(e) => setContact(e.target.value)}
      />
      <label className="account-check">
        <input type="checkbox" checked={includeDiagnostics} onChange={(e) => setIncludeDiagnostics(e.target.checked)} />
        附带脱敏运行环境摘要（版本号、操作系统、屏幕数、解码能力，绝不含本地文件路径）
      </label>
      <button type="submit" className="btn primary" disabled={busy || content.trim().length < 4}>
        <Send size={14} aria-hidden="true" />
        {busy ? "正在提交…" : "提交意见反馈"}
      </button>
    </form>
  ) : (
    <div className="account-panel">
      <p className="muted">请先登录 QOVA 统一通行证账号，登录后即可提交建议并查看官方回复。</p>
      <button type="button" className="btn primary" onClick={() => setTab("account")}>
        前往登录 / 注册
      </button>
    </div>
  );

  const mineTab = signedIn ? (
    <div className="account-panel">
      <div className="account-list-head">
        <span>共 {tickets.length} 条记录</span>
        <button type="button" className="btn small" disabled={loading} onClick={() => void loadTickets()}>
          刷新
        </button>
      </div>
      {loading ? <p className="muted">正在加载…</p> : null}
      {!loading && tickets.length === 0 ? <p className="muted">您还没有提交过意见反馈，欢迎随时告诉我们您的建议！</p> : null}
      {tickets.map((ticket) => (
        <article key={String(ticket.id)} className="ticket-card">
          <div className="ticket-head">
            <span className="muted">
              {ticket.ticket_no} · {ticket.created_at}
            </span>
            <span className={`ticket-status${ticket.status === "RESOLVED" ? " resolved" : ""}`}>
              {FEEDBACK_STATUS_LABELS[ticket.status] ?? ticket.status}
            </span>
          </div>
          {ticket.title ? <strong className="ticket-title">{ticket.title}</strong> : null}
          <p className="ticket-content">{ticket.content}</p>
          {ticket.admin_reply ? (
            <div className="ticket-reply">
              官方回复（{ticket.replied_at ?? ""}）：
              <br />
              {ticket.admin_reply}
            </div>
          ) : null}
        </article>
      ))}
    </div>
  ) : (
    <div className="account-panel">
      <p className="muted">登录后可查看您的历史反馈工单与官方处理回复。</p>
      <button type="button" className="btn primary" onClick={() => setTab("account")}>
        前往登录
      </button>
    </div>
  );

  return (
    <Modal labelledBy="account-title" onClose={onClose} backdropClass="account-backdrop" className="account-card-frame">
      <ModalHeader id="account-title" icon={<User size={17} aria-hidden="true" />} title={TITLE} closeLabel="关闭弹窗" onClose={onClose} />
      <div className="account-tabs" role="group" aria-label={TITLE}>
        {(
          [
            ["account", signedIn ? `通行证 (${account.name})` : "登录 / 注册"],
            ["feedback", "提交意见反馈"],
            ["mine", "我的反馈与回复"],
          ] as const
        ).map(([key, label]) => (
          <button key={key} type="button" className={`btn small${tab === key ? " primary" : ""}`} aria-pressed={tab === key} onClick={() => setTab(key)}>
            {label}
          </button>
        ))}
      </div>
      {error ? (
        <div className="account-error" role="alert">
          {error}
        </div>
      ) : null}
      <div className="account-body">{tab === "account" ? accountTab : tab === "feedback" ? feedbackTab : mineTab}</div>
    </Modal>
  );
}
