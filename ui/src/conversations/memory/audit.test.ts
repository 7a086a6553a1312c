import { describe, expect, it } from "vitest";
import { auditMemoryText } from ".";

describe("auditMemoryText", () => {
  it.each([
    ["身份证 110101199003071234", ["cn_id_card", "bank_card"]],
    ["id 11010119900307123X", ["cn_id_card", "bank_card"]],
    ["id 110101189003071234", ["bank_card"]],
    ["birthday 110101199013071234 is not a date", ["bank_card"]],
    ["card 6222 0212 3456 7890 123", ["bank_card"]],
    ["order 62220212345678901234567", []],
    ["call 13812345678", ["mobile_phone"]],
    ["call 12812345678 or 138123456789", []],
    ["me@x.com 密码: hunter22", ["email_with_password"]],
    ["Password=abcd1234 for login ann.lee+w@mail.example.org", ["email_with_password"]],
    [`me@x.com ${"filler ".repeat(6)}password: hunter22`, []],
    ["password: hunter22 but no address", []],
    ["年薪 500000元", ["salary_keyword"]],
    ["bonus $12000", ["salary_keyword"]],
    ["Salary $12000", []],
    ["工资很高", []],
    ["weekly sync at 10:00", []],
  ])("%j matches %j", (text, ids) => {
    expect(auditMemoryText(text).map((m) => m.patternId)).toEqual(ids);
  });

  it("gives each match its reason", () => {
    expect(auditMemoryText("13812345678")).toEqual([{ patternId: "mobile_phone", reason: "检测到手机号" }]);
  });
});
